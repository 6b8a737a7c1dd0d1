#include "bignum/big_text.hpp"
#include "factor64/int64_text.hpp"

namespace {

// The second line for a number that is not zero, as the plain walk writes it:
// the remainder text appears when the value left is above 1; when nothing
// divided, that value is the line as read, leading zeros included.
void write_big_factor_line(ByteSink& out, const DigitBuffer& buffer, const BigFactorization& result) {
    write_prime_powers(out, result.factors, result.count);
    if (result.count == 0) {
        sink_write(out, "1 x ", 4);
        digits_print(out, buffer);
    } else if (!big_is_one(result.remainder)) {
        sink_write(out, "1 x ", 4);
        big_print(out, result.remainder);
    }
    sink_put(out, '\n');
}

}  // namespace

int solve_big(ByteSource& in, ByteSink& out, ByteSink& err) {
    PrimeTable table;
    build_prime_table(table);
    DigitBuffer buffer;
    // Lines are loaded without a message: a malformed one is reported at the
    // end, and only when the output before it was written.
    bool loaded = digits_load_line(in, buffer);
    while (loaded && !digits_is_zero(buffer)) {
        sink_write_text(out, "Prvociselny rozklad cisla ");
        digits_print(out, buffer);
        sink_write(out, " je:\n", 5);
        if (g_digit_count == 1 && buffer.cells[0] == 1) {
            sink_write(out, "1\n", 2);
        } else {
            BigFactorization result;
            big_factor(table, big_from_digits(buffer), result);
            write_big_factor_line(out, buffer, result);
        }
        if (out.error != 0) return EXIT_WRITE_FAILED;
        loaded = digits_load_line(in, buffer);
    }
    return finish_solving(out, err, loaded);
}

int solve_big() {
    StandardStreams& streams = standard_streams();
    return solve_big(streams.in, streams.out, streams.err);
}
