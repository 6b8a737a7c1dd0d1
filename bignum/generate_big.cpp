/*
 * Writes between one and five random numbers and a closing zero line, drawing candidates until the
 * classifier accepts one. Progress goes to the other sink: a dot per candidate and a counter per
 * accepted number. The order of the rand() calls decides which instance a seed gives, so moving or
 * adding a draw changes the output.
 */
#include <cstdlib>
#include <cstring>

#include "bignum/big_text.hpp"

int generate_big(ByteSink& out, ByteSink& err) {
    static constexpr char DIGITS[] = "0123456789";
    const int a = std::rand() % 5;
    sink_write_text(err, "Generate ");
    sink_write_uint(err, static_cast<std::uint64_t>(a + 1));
    sink_write_text(err, a == 0 ? " possibly large number" : " possibly large numbers");
    char candidate[101];
    for (int i = 0; i <= a; ++i) {
        do {
            // Clearing the whole array also ends the string, since the length drawn below is 12 to
            // 98 and a longer earlier candidate may have left digits behind.
            std::memset(candidate, 0, sizeof candidate);
            const int length = std::rand() % 87 + 12;
            // The first digit is 1 to 9, so a candidate has no leading zeros and cannot be the
            // zero that ends the instance.
            candidate[0] = DIGITS[std::rand() % 9 + 1];
            for (int k = 1; k < length; ++k) candidate[k] = DIGITS[std::rand() % 10];
            sink_put(err, '.');
        } while (classify_big_instance(candidate) != BigCheck::ACCEPTED);
        sink_write_text(out, candidate);
        sink_put(out, '\n');
        sink_write_uint(err, static_cast<std::uint64_t>(i + 1));
    }
    sink_put(err, '\n');
    sink_write(out, "0\n", 2);
    sink_flush(out);
    return out.error != 0 ? EXIT_WRITE_FAILED : 0;
}

int generate_big() {
    StandardStreams& streams = standard_streams();
    return generate_big(streams.out, streams.err);
}
