/* A correct program built with -fsanitize=address: copies its input in
   upper case. The sanitizer reserves terabytes of address space. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    char* buffer = malloc(1 << 16);
    size_t got;
    while ((got = fread(buffer, 1, 1 << 16, stdin)) > 0) {
        for (size_t i = 0; i < got; ++i) buffer[i] = (char)toupper((unsigned char)buffer[i]);
        fwrite(buffer, 1, got, stdout);
    }
    free(buffer);
    return 0;
}
