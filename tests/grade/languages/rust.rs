// A plain correct solution in Rust: the table of primes below 10^6 and trial division.
use std::io::{Read, Write};

fn main() {
    let mut composite = vec![false; 1000000];
    for i in 2..1000 {
        if !composite[i] {
            let mut m = 2 * i;
            while m < 1000000 {
                composite[m] = true;
                m += i;
            }
        }
    }
    let primes: Vec<i64> = (2..1000000).filter(|&n| !composite[n]).map(|n| n as i64).collect();
    let mut data = Vec::new();
    std::io::stdin().read_to_end(&mut data).unwrap();
    let mut out = String::new();
    let mut at = 0;
    let status = loop {
        while at < data.len() && b" \t\n\r\x0b\x0c".contains(&data[at]) {
            at += 1;
        }
        let mut negative = false;
        if at < data.len() && (data[at] == b'+' || data[at] == b'-') {
            negative = data[at] == b'-';
            at += 1;
        }
        if at >= data.len() || !data[at].is_ascii_digit() {
            break 100;
        }
        let mut n: i64 = 0;
        let mut saturated = false;
        while at < data.len() && data[at].is_ascii_digit() {
            let d = (data[at] - b'0') as i64;
            match n.checked_mul(10).and_then(|v| v.checked_add(d)) {
                Some(v) if !saturated => n = v,
                _ => saturated = true,
            }
            at += 1;
        }
        if saturated {
            n = if negative { i64::MIN } else { i64::MAX };
        } else if negative {
            n = -n;
        }
        if n <= 0 {
            break if n == 0 { 0 } else { 100 };
        }
        out.push_str(&format!("Prvociselny rozklad cisla {} je:\n", n));
        if n == 1 {
            out.push_str("1\n");
            continue;
        }
        let mut parts: Vec<String> = Vec::new();
        for &p in &primes {
            if n < p {
                break;
            }
            let mut e = 0;
            while n % p == 0 {
                n /= p;
                e += 1;
                if n == 1 {
                    break;
                }
            }
            if e > 0 {
                parts.push(if e > 1 { format!("{}^{}", p, e) } else { format!("{}", p) });
            }
        }
        let mut line = parts.join(" x ");
        if n >= 2 {
            line.push_str(&format!("1 x {}", n));
        }
        out.push_str(&line);
        out.push('\n');
    };
    std::io::stdout().write_all(out.as_bytes()).unwrap();
    if status != 0 {
        eprint!("Error: Chybny vstup!\n");
    }
    std::process::exit(status);
}
