#include <stdio.h>

/* TODO: read the greeting from a file */
int main(void) {
  puts("hello"); /* TODO: localise */
  return 0;
}
