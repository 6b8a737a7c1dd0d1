// Lenient: lines from a BufferedReader, trim() and split("\\s+"), each
// token read by Long.parseLong(): Unicode decimal digits are taken, and
// trim() drops every character up to U+0020 (\x01, \x1c-\x1f) at a line's
// ends. The input is read as UTF-8, the default since Java 18.
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

public final class ParseLongReader {
    private ParseLongReader() {}

    public static void main(String[] args) throws IOException {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        for (String line; (line = in.readLine()) != null;) {
            String trimmed = line.trim();
            if (trimmed.isEmpty()) continue;
            for (String token : trimmed.split("\\s+")) {
                long n;
                try {
                    n = Long.parseLong(token);
                } catch (NumberFormatException e) {
                    LenientSolve.refused(token);
                    return;
                }
                LenientSolve.take(n);
            }
        }
        LenientSolve.finish(100);
    }
}
