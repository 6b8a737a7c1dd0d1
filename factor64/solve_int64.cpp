/*
 * Reads decimal values until a 0 and writes the factorization of each before reading the next.
 * solve_int64 passes every positive value from read_int64 through factor_int64 to
 * write_factor_line, and unless out fails on the way it ends in finish_solving, which turns the
 * way the input ended into the exit code.
 */
#include "factor64/int64_text.hpp"

namespace {

// The white space of the C locale, as "%lld" skips it.
inline bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

constexpr std::uint64_t INT64_MAX_VALUE = 9223372036854775807u;

}  // namespace

// Stops at the first character after the digits and leaves it unread: "12x" gives 12, and the next
// call gives NOT_A_NUMBER. The value is set only for OK.
ReadStatus read_int64(ByteSource& in, std::int64_t& value) {
    int c = source_peek(in);
    while (is_space(c)) {
        ++in.next;
        c = source_peek(in);
    }
    if (c < 0) return ReadStatus::END_OF_INPUT;
    bool negative = c == '-';
    if (c == '-' || c == '+') {
        ++in.next;
        c = source_peek(in);
    }
    if (!is_digit(c)) return ReadStatus::NOT_A_NUMBER;
    std::uint64_t magnitude = 0;
    bool too_large = false;
    do {
        // The limit is that of the positive range: every negative value but
        // -0 is rejected by the caller anyway.
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tests magnitude * 10 + digit against the limit before computing it. After
        // 922337203685477580 a 7 still fits, but an 8 lowers the bound to ...579 and sets the
        // flag. The remaining digits are still consumed.
        if (magnitude > (INT64_MAX_VALUE - digit) / 10)
            too_large = true;
        else
            magnitude = magnitude * 10 + digit;
        ++in.next;
        c = source_peek(in);
    } while (is_digit(c));
    if (too_large) return ReadStatus::OUT_OF_RANGE;
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return ReadStatus::OK;
}

// For 360 this writes "2^3 x 3^2 x 5"; an exponent of 1 is left out.
void write_prime_powers(ByteSink& out, const PrimePower* factors, int count) {
    for (int k = 0; k < count; ++k) {
        if (k > 0) sink_write(out, " x ", 3);
        sink_write_uint(out, factors[k].prime);
        if (factors[k].exponent > 1) {
            sink_put(out, '^');
            sink_write_uint(out, static_cast<std::uint64_t>(factors[k].exponent));
        }
    }
}

void write_factor_line(ByteSink& out, const Factorization& result) {
    if (result.count == 0 && result.remainder < 2) {
        sink_write(out, "1\n", 2);
        return;
    }
    write_prime_powers(out, result.factors, result.count);
    if (result.remainder >= 2) {
        // Directly after the last factor, without a separator.
        sink_write(out, "1 x ", 4);
        sink_write_uint(out, result.remainder);
    }
    sink_put(out, '\n');
}

int solve_int64(ByteSource& in, ByteSink& out, ByteSink& err) {
    PrimeTable table;
    build_prime_table(table);
    std::int64_t n = 0;
    ReadStatus status;
    while ((status = read_int64(in, n)) == ReadStatus::OK && n > 0) {
        sink_write_text(out, "Prvociselny rozklad cisla ");
        sink_write_int(out, n);
        sink_write(out, " je:\n", 5);
        Factorization result;
        factor_int64(table, static_cast<std::uint64_t>(n), result);
        write_factor_line(out, result);
        if (out.error != 0) return EXIT_WRITE_FAILED;
    }
    // The status counts as well as n: on empty input n still has its initial 0. A negative value
    // ends the loop too, as bad input.
    return finish_solving(out, err, status == ReadStatus::OK && n == 0);
}

int finish_solving(ByteSink& out, ByteSink& err, bool well_terminated) {
    sink_flush(out);
    if (out.error != 0) return EXIT_WRITE_FAILED;
    if (well_terminated) return 0;
    sink_write_text(err, BAD_INPUT_MESSAGE);
    return EXIT_BAD_INPUT;
}

int solve_int64() {
    StandardStreams& streams = standard_streams();
    return solve_int64(streams.in, streams.out, streams.err);
}
