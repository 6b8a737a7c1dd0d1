// The part that every Java lenient-reader candidate shares and gets right:
// the factor lines, the error ending, and factref's rule for a token it
// cannot read whole (the number it starts with is answered, then the input
// is bad). Only the reading differs between the candidates.
import java.io.PrintStream;
import java.io.BufferedOutputStream;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

final class LenientSolve {
    private static final Pattern PREFIX = Pattern.compile("^[+-]?[0-9]+");
    private static final PrintStream OUT = new PrintStream(new BufferedOutputStream(System.out, 1 << 16), false);
    private static int[] primes;

    private LenientSolve() {}

    private static void buildPrimes() {
        boolean[] composite = new boolean[1000000];
        int[] found = new int[80000];
        int count = 0;
        for (int i = 2; i < 1000000; ++i) {
            if (composite[i]) continue;
            found[count++] = i;
            for (long m = (long) i * i; m < 1000000; m += i) composite[(int) m] = true;
        }
        primes = java.util.Arrays.copyOf(found, count);
    }

    static void answer(long n) {
        if (primes == null) buildPrimes();
        StringBuilder line = new StringBuilder("Prvociselny rozklad cisla " + n + " je:\n");
        if (n == 1) {
            line.append('1');
        } else {
            boolean first = true;
            for (int i = 0; i < primes.length && primes[i] <= n; ++i) {
                int p = primes[i];
                int e = 0;
                while (n % p == 0) {
                    n /= p;
                    ++e;
                }
                if (e == 0) continue;
                if (!first) line.append(" x ");
                line.append(p);
                if (e > 1) line.append('^').append(e);
                first = false;
            }
            if (n > 1) line.append("1 x ").append(n);
        }
        OUT.print(line.append('\n'));
    }

    static void finish(int status) {
        OUT.flush();
        if (status != 0) {
            System.err.print("Error: Chybny vstup!\n");
            System.err.flush();
        }
        System.exit(status);
    }

    // A value read: answered, or the end.
    static void take(long n) {
        if (n == 0) finish(0);
        if (n < 0) finish(100);
        answer(n);
    }

    // A token the reader refused: factref reads the number it starts with.
    static void refused(String token) {
        Matcher start = PREFIX.matcher(token);
        if (start.find()) {
            long n = Long.parseLong(start.group());
            if (n > 0) answer(n);
            finish(n == 0 ? 0 : 100);
        }
        finish(100);
    }
}
