// Lenient tokenizer: split_whitespace() separates at every Unicode space
// (NEL, no-break space, em space, ideographic space); each token is read by
// str::parse::<i64>(), as strict as factref. Undecodable bytes become
// U+FFFD (from_utf8_lossy), so the reading never fails as a whole.
use std::io::{self, BufWriter, Read, Write};
use std::process::exit;

fn primes_below_million() -> Vec<i64> {
    let mut composite = vec![false; 1_000_000];
    let mut primes = Vec::new();
    for i in 2..1_000_000usize {
        if composite[i] {
            continue;
        }
        primes.push(i as i64);
        let mut m = i * i;
        while m < 1_000_000 {
            composite[m] = true;
            m += i;
        }
    }
    primes
}

fn answer(out: &mut impl Write, primes: &[i64], mut n: i64) {
    let mut line = format!("Prvociselny rozklad cisla {} je:\n", n);
    if n == 1 {
        line.push('1');
    } else {
        let mut first = true;
        for &p in primes {
            if p > n {
                break;
            }
            let mut e = 0;
            while n % p == 0 {
                n /= p;
                e += 1;
            }
            if e == 0 {
                continue;
            }
            if !first {
                line.push_str(" x ");
            }
            line.push_str(&p.to_string());
            if e > 1 {
                line.push_str(&format!("^{}", e));
            }
            first = false;
        }
        if n > 1 {
            line.push_str(&format!("1 x {}", n));
        }
    }
    line.push('\n');
    out.write_all(line.as_bytes()).unwrap();
}

fn finish(out: &mut impl Write, status: i32) -> ! {
    out.flush().unwrap();
    if status != 0 {
        eprint!("Error: Chybny vstup!\n");
    }
    exit(status);
}

// The number a token starts with, as factref reads it: a sign and ASCII digits.
fn prefix(token: &str) -> Option<i64> {
    let bytes = token.as_bytes();
    let sign = if !bytes.is_empty() && (bytes[0] == b'+' || bytes[0] == b'-') { 1 } else { 0 };
    let digits = bytes[sign..].iter().take_while(|b| b.is_ascii_digit()).count();
    if digits == 0 {
        return None;
    }
    token[..sign + digits].parse::<i64>().ok()
}

fn main() {
    let mut bytes = Vec::new();
    io::stdin().read_to_end(&mut bytes).unwrap();
    let text = String::from_utf8_lossy(&bytes);
    let primes = primes_below_million();
    let mut out = BufWriter::new(io::stdout().lock());
    for token in text.split_whitespace() {
        let n = match token.parse::<i64>() {
            Ok(n) => n,
            Err(_) => match prefix(token) {
                Some(n) => {
                    if n > 0 {
                        answer(&mut out, &primes, n);
                    }
                    finish(&mut out, if n == 0 { 0 } else { 100 });
                }
                None => finish(&mut out, 100),
            },
        };
        if n <= 0 {
            finish(&mut out, if n == 0 { 0 } else { 100 });
        }
        answer(&mut out, &primes, n);
    }
    finish(&mut out, 100);
}
