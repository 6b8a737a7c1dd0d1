// A plain Java program for the sandbox tests: standard input in capitals,
// read by a thread of its own.
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;

public class Upper {
    public static void main(String[] args) throws Exception {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        Thread reader = new Thread(() -> {
            try {
                InputStream in = System.in;
                byte[] block = new byte[4096];
                for (int got; (got = in.read(block)) > 0;) bytes.write(block, 0, got);
            } catch (IOException e) {
                throw new RuntimeException(e);
            }
        });
        reader.start();
        reader.join();
        System.out.print(bytes.toString("UTF-8").toUpperCase());
    }
}
