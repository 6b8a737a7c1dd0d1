#!/usr/bin/perl
# Reads a TAP report with TAP::Parser, the parser of Perl's prove, and
# prints what it made of it as one JSON object: the version, the plan, the
# test lines with their diagnostic blocks, the failed tests and every parse
# error.
#     perl tap_harness.pl REPORT.tap
use strict;
use warnings;
use JSON::PP;
use TAP::Parser;

my ($path) = @ARGV;
open(my $file, '<:encoding(UTF-8)', $path) or die "cannot read $path: $!\n";
my $text = do { local $/; <$file> };
close($file);

my $parser = TAP::Parser->new({ tap => $text });
my @tests;
while (my $result = $parser->next) {
    if ($result->is_test) {
        push @tests, { number => $result->number + 0, ok => $result->is_ok ? JSON::PP::true : JSON::PP::false,
                       description => $result->description, diagnostics => undef };
    } elsif ($result->is_yaml && @tests) {
        $tests[-1]{diagnostics} = $result->data;
    }
}
my @failed = map { $_ + 0 } $parser->failed;
my @errors = $parser->parse_errors;
print JSON::PP->new->utf8->canonical->encode({
    version => $parser->version + 0, plan => $parser->plan, tests_run => $parser->tests_run + 0,
    failed => \@failed, parse_errors => \@errors, tests => \@tests,
    passed => ($parser->has_problems ? JSON::PP::false : JSON::PP::true) }), "\n";
