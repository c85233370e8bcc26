/* The start-up baseline: a static executable that does nothing, so that timing it measures only
 * what the kernel spends creating, loading and ending a process. */
int main(void) { return 0; }
