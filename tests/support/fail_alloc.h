// Makes the library's Nth allocation fail, to prove that exhausted memory is
// reported and never crashes. Works on the internal static library, whose
// allocations all go through kolv_mem.
//
//   for (int n = 0;; n++) {
//       FailAlloc fa(n);           // allocation number n (0-based) fails
//       int rc = operation();
//       if (!fa.failed()) break;   // ran to the end without hitting n
//       EXPECT_TRUE(rc == 0 || rc == KOLV_ERR_OOM);
//   }
#ifndef KOLV_TEST_FAIL_ALLOC_H
#define KOLV_TEST_FAIL_ALLOC_H

class FailAlloc {
public:
    // Fails allocation number n and, with sticky, every one after it.
    explicit FailAlloc(long n, bool sticky = false);
    ~FailAlloc();
    FailAlloc(const FailAlloc &) = delete;
    FailAlloc &operator=(const FailAlloc &) = delete;
    // True when at least one allocation was refused.
    bool failed() const;
    // Number of allocations attempted so far.
    long count() const;
};

// Runs op with allocation 0, 1, 2, ... failing in turn until it completes
// without reaching the failing allocation; check(rc, failed) judges each run.
template <class Op, class Check>
long fail_each_alloc(Op op, Check check)
{
    for (long n = 0;; n++) {
        FailAlloc fa(n);
        auto rc = op();
        bool hit = fa.failed();
        check(rc, hit);
        if (!hit)
            return n;
    }
}

#endif
