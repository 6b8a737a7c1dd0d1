// Lenient: java.util.Scanner's nextLong() in an English locale (the default
// of an English system, pinned here): grouping commas (1,000), Unicode
// decimal digits, and delimiters at \x1c-\x1f and Unicode spaces are taken.
// The input is read as UTF-8, the default since Java 18.
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.Locale;
import java.util.Scanner;

public final class ScannerReader {
    private ScannerReader() {}

    public static void main(String[] args) {
        Scanner in = new Scanner(new InputStreamReader(System.in, StandardCharsets.UTF_8)).useLocale(Locale.US);
        for (;;) {
            if (in.hasNextLong()) {
                LenientSolve.take(in.nextLong());
            } else if (in.hasNext()) {
                LenientSolve.refused(in.next());
            } else {
                LenientSolve.finish(100);
            }
        }
    }
}
