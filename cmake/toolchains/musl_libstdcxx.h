/* libstdc++'s headers come from a glibc build and test the glibc version;
 * musl is none, so every such test answers "older". Force-included into
 * every C++ unit of the musl build. */
#define __GLIBC_PREREQ(maj, min) 0
