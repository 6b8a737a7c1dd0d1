// A plain Rust program for the sandbox tests: standard input in capitals,
// read by a thread of its own.
use std::io::{Read, Write};

fn main() {
    let reader = std::thread::spawn(|| {
        let mut text = String::new();
        std::io::stdin().read_to_string(&mut text).expect("standard input");
        text
    });
    let text = reader.join().expect("the reading thread");
    std::io::stdout().write_all(text.to_uppercase().as_bytes()).expect("standard output");
}
