// MKCOL, COPY, MOVE and DELETE against every set-up, checked on disk.
#include "dav_fixture.h"
#include "odd_names.h"

namespace {

// Looks the last component of the path up in a listing of its parent, so a plain file and a
// missing entry both give false. For "/d/x" it lists "/d" and looks for "x". The path must not end
// in a slash, or the name looked up would be empty.
bool is_dir(const std::string &path)
{
    const std::map<std::string, DiskEntry> in_parent = list_dir(path.substr(0, path.rfind('/')));
    auto e = in_parent.find(path.substr(path.rfind('/') + 1));
    return e != in_parent.end() && e->second.is_dir;
}

}  // namespace

TEST_P(Dav, MkcolCreatesCollections)
{
    const std::string folder = in_home(kOddFolder);
    ASSERT_EQ(kolv_mkcol(folder.c_str()), KOLV_OK) << kolv_last_error();
    EXPECT_EQ(kolv_last_http_code(), 201);
    EXPECT_TRUE(is_dir(on_disk(folder)));

    // The folder now exists, and servers answer a repeated MKCOL differently, so the expected
    // result comes from the set-up and no HTTP status is checked.
    EXPECT_EQ(kolv_mkcol(folder.c_str()), setup().mkcol_existing) << kolv_last_error();
    // MKCOL makes one level only: with the parent missing the call must fail, and the parent must
    // not appear on disk as a side effect.
    EXPECT_EQ(kolv_mkcol(in_home("absent/child").c_str()), KOLV_ERR_CONFLICT);
    EXPECT_EQ(kolv_last_http_code(), 409);
    EXPECT_FALSE(exists(on_disk(in_home("absent"))));
}

TEST_P(Dav, CopyAndMoveNeverOverwrite)
{
    // a is the source of every step and must survive until the last move; b is the occupied
    // target, while the later names are free.
    const std::string a = in_home(kOddNames[7]), b = in_home(kOddNames[1]);
    upload(a, "content of a");
    upload(b, "content of b");

    const std::string copy = in_home(kOddNames[2]);
    ASSERT_EQ(kolv_copy(a.c_str(), copy.c_str()), KOLV_OK) << kolv_last_error();
    EXPECT_EQ(file_bytes(on_disk(copy)), "content of a");

    if (setup().copy_overwrites) {
        // webdav-server ignores Overwrite: F on COPY: the target is lost.
        EXPECT_EQ(kolv_copy(a.c_str(), b.c_str()), KOLV_OK) << kolv_last_error();
        EXPECT_EQ(file_bytes(on_disk(b)), "content of a");
        // Restores b after the overwriting copy, so that the checks after the refused move hold on
        // both branches.
        upload(b, "content of b");
    } else {
        EXPECT_EQ(kolv_copy(a.c_str(), b.c_str()), KOLV_ERR_CONFLICT) << kolv_last_error();
        EXPECT_EQ(kolv_last_http_code(), 412);
    }
    // Unlike COPY, a MOVE onto an existing file is expected to be refused on every set-up. Source
    // and target are then both read back, since a refusal must leave each untouched.
    EXPECT_EQ(kolv_move(a.c_str(), b.c_str()), KOLV_ERR_CONFLICT) << kolv_last_error();
    EXPECT_EQ(kolv_last_http_code(), 412);
    EXPECT_EQ(file_bytes(on_disk(a)), "content of a");
    EXPECT_EQ(file_bytes(on_disk(b)), "content of b");

    const std::string moved = in_home(kOddNames[9]);
    ASSERT_EQ(kolv_move(a.c_str(), moved.c_str()), KOLV_OK) << kolv_last_error();
    EXPECT_FALSE(exists(on_disk(a)));
    EXPECT_EQ(file_bytes(on_disk(moved)), "content of a");
}

TEST_P(Dav, CopyAndMoveCollections)
{
    const std::string col = in_home(kOddFolder), inner = "/" + std::string(kOddNames[3]);
    ASSERT_EQ(kolv_mkcol(col.c_str()), KOLV_OK) << kolv_last_error();
    upload(col + inner, "deep");

    // The collection is addressed with its trailing slash in requests, but without it in the disk
    // checks.
    const std::string copy = in_home("copy of col/");
    ASSERT_EQ(kolv_copy((col + "/").c_str(), copy.c_str()), KOLV_OK) << kolv_last_error();
    EXPECT_EQ(file_bytes(on_disk(in_home("copy of col")) + inner), "deep");

    // lighttpd answers 207 with a 409 inside rather than 412.
    EXPECT_EQ(kolv_copy((col + "/").c_str(), copy.c_str()), setup().col_onto_existing)
        << kolv_last_error();
    EXPECT_EQ(kolv_move((col + "/").c_str(), copy.c_str()), setup().col_onto_existing)
        << kolv_last_error();
    // The refused move must leave the source collection with its content.
    EXPECT_EQ(file_bytes(on_disk(col) + inner), "deep");

    const std::string moved = in_home("moved col/");
    // Moves the copy rather than the original, to a free name, so the old name must vanish and the
    // inner file arrive with it.
    ASSERT_EQ(kolv_move(copy.c_str(), moved.c_str()), KOLV_OK) << kolv_last_error();
    EXPECT_FALSE(exists(on_disk(in_home("copy of col"))));
    EXPECT_EQ(file_bytes(on_disk(in_home("moved col")) + inner), "deep");
}

TEST_P(Dav, DeleteFilesAndCollections)
{
    const std::string file = in_home(kOddNames[8]);
    upload(file, "gone soon");
    ASSERT_EQ(kolv_delete(file.c_str()), KOLV_OK) << kolv_last_error();
    EXPECT_FALSE(exists(on_disk(file)));
    // Deleting the same file again is an error, not a silent success.
    EXPECT_EQ(kolv_delete(file.c_str()), KOLV_ERR_NOT_FOUND);
    EXPECT_EQ(kolv_last_http_code(), 404);

    const std::string col = in_home(kOddFolder);
    ASSERT_EQ(kolv_mkcol(col.c_str()), KOLV_OK) << kolv_last_error();
    // A member inside makes the delete prove that it removes a collection with its content.
    upload(col + "/inner.txt", "inside");
    // Named without its slash, servers disagree; the library never follows
    // Apache's redirect for a write.
    EXPECT_EQ(kolv_delete(col.c_str()), setup().delete_col_no_slash) << kolv_last_error();
    if (setup().delete_col_no_slash != KOLV_OK) {
        // A refused delete must leave the collection whole; the retry with the slash then removes
        // it, so the final check holds for either answer.
        EXPECT_TRUE(is_dir(on_disk(col)));
        ASSERT_EQ(kolv_delete((col + "/").c_str()), KOLV_OK) << kolv_last_error();
    }
    EXPECT_FALSE(exists(on_disk(col)));
}

// Only the set-ups with authentication ask; the others never see the
// credentials.
TEST_P(Dav, CredentialsAreChecked)
{
    const bool auth = setup().auth != Auth::kNone;
    ASSERT_EQ(kolv_set_credentials(nullptr, nullptr), KOLV_OK);
    EXPECT_EQ(kolv_list(home().c_str(), 1), auth ? KOLV_ERR_AUTH : KOLV_OK)
        << kolv_last_error();
    ASSERT_EQ(kolv_set_credentials(DavServer::kUser, "wrong"), KOLV_OK);
    EXPECT_EQ(kolv_list(home().c_str(), 1), auth ? KOLV_ERR_AUTH : KOLV_OK)
        << kolv_last_error();
    // Status and message belong to the last listing, the one with the bad password. The search for
    // "wrong" checks that the password is not repeated in the error text.
    if (auth) {
        EXPECT_EQ(kolv_last_http_code(), 401);
        EXPECT_EQ(std::string(kolv_last_error()).find("wrong"), std::string::npos);
    }
}
