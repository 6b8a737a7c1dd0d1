/*
 * Moves numbers between the text streams and their two forms, the digit buffer and the binary
 * value. Loading sets both the cells and the shared g_digit_count, and printing a buffer relies on
 * that counter, so a buffer has to be printed before another one is loaded.
 */
#include "bignum/big_text.hpp"

bool digits_load_line(ByteSource& in, DigitBuffer& buffer) {
    g_digit_count = 0;
    int c = source_get(in);
    while (is_decimal_digit(c)) {
        if (g_digit_count == DIGIT_CAPACITY) {
            c = -1;  // one digit too many: the line is malformed
            break;
        }
        buffer.cells[g_digit_count++] = c - '0';
        c = source_get(in);
    }
    // The digits must run right up to the line feed: "12 " fails on the space, and the -1 set
    // above fails here too.
    if (c != '\n' || g_digit_count == 0) return false;
    digits_reverse(buffer, g_digit_count);
    return true;
}

int digits_read_line(ByteSource& in, ByteSink& err, DigitBuffer& buffer) {
    if (digits_load_line(in, buffer)) return 0;
    sink_write_text(err, BAD_INPUT_MESSAGE);
    return EXIT_BAD_INPUT;
}

int digits_read_line(DigitBuffer& buffer) {
    StandardStreams& streams = standard_streams();
    return digits_read_line(streams.in, streams.err, buffer);
}

void digits_print(ByteSink& out, const DigitBuffer& buffer) {
    // Cells hold the units first, so the walk goes down from the top: cells {2, 1} print as "12".
    for (int i = g_digit_count - 1; i >= 0; --i) sink_put(out, static_cast<char>('0' + buffer.cells[i]));
}

void digits_print(const DigitBuffer& buffer) { digits_print(standard_streams().out, buffer); }

void big_print(ByteSink& out, const BigValue& value) {
    char text[BIG_DECIMAL_CAPACITY];
    sink_write(out, text, static_cast<std::size_t>(big_to_decimal(value, text)));
}
