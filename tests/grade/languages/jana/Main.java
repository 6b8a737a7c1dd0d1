// A plain correct solution in Java: the table of primes below 10^6 and trial division.
import java.io.*;

public class Main {
    public static void main(String[] args) throws IOException {
        int limit = 1000000;
        boolean[] composite = new boolean[limit];
        for (int i = 2; i < 1000; ++i)
            if (!composite[i])
                for (int m = 2 * i; m < limit; m += i) composite[m] = true;
        int[] primes = new int[80000];
        int count = 0;
        for (int n = 2; n < limit; ++n)
            if (!composite[n]) primes[count++] = n;
        InputStream in = new BufferedInputStream(System.in, 1 << 16);
        PrintWriter out = new PrintWriter(new BufferedWriter(new OutputStreamWriter(System.out), 1 << 16));
        int c = in.read();
        for (;;) {
            while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 11 || c == 12) c = in.read();
            boolean negative = false;
            if (c == '+' || c == '-') { negative = c == '-'; c = in.read(); }
            if (c < '0' || c > '9') break;
            long n = 0;
            boolean saturated = false;
            for (; c >= '0' && c <= '9'; c = in.read()) {
                if (!saturated) {
                    if (n > (Long.MAX_VALUE - (c - '0')) / 10) saturated = true;
                    else n = n * 10 + (c - '0');
                }
            }
            if (saturated) n = Long.MAX_VALUE;
            if (negative) n = -n;
            if (n <= 0) {
                if (n == 0) { out.flush(); System.exit(0); }
                break;
            }
            out.print("Prvociselny rozklad cisla " + n + " je:\n");
            if (n == 1) { out.print("1\n"); continue; }
            StringBuilder line = new StringBuilder();
            boolean first = true;
            for (int i = 0; i < count; ++i) {
                int p = primes[i];
                if (n < p) break;
                int e = 0;
                while (n % p == 0) { n /= p; ++e; if (n == 1) break; }
                if (e > 0) {
                    if (!first) line.append(" x ");
                    line.append(p);
                    if (e > 1) line.append('^').append(e);
                    first = false;
                }
            }
            if (n >= 2) line.append("1 x ").append(n);
            out.print(line.append('\n'));
        }
        out.flush();
        System.err.print("Error: Chybny vstup!\n");
        System.exit(100);
    }
}
