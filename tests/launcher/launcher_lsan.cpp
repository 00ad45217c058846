// Leak checking of the launcher's window tests in sanitized builds. Mesa's
// software driver loads LLVM, whose thread-local block the main thread gets
// from the heap; the leak checker's guess at where such a block starts reads
// a bogus range when the block happens to sit 16 bytes into a page, and its
// scan at exit then crashes. Without that guess the block is still scanned
// through the thread's own pointer to it, so no leak goes unseen.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif
