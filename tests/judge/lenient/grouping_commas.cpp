// Lenient: grouping commas stripped from the input first (1,000 is 1000),
// then the values read one after the other with strtoll, as factref does.
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

#include "lenient_solve.h"

int main() {
    build_primes();
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::string stripped;
    for (char c : text) {
        if (c != ',') stripped += c;
    }
    const char* p = stripped.c_str();
    for (;;) {
        char* end;
        long long n = std::strtoll(p, &end, 10);
        if (end == p) break;
        p = end;
        int taken = take(n);
        if (taken == 0) return 0;
        if (taken < 0) break;
    }
    return bad_input();
}
