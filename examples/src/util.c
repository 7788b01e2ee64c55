/* TODO: share with main.c */
int twice(int x) { return 2 * x; }
