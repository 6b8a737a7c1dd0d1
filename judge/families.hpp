// Instance families: named, seeded sources of inputs for the solvers.
//
// Instance i of a family under a base seed is the same bytes on every
// platform: the families draw from a generator of their own (splitmix64).
// Only "generated" uses the C library's rand(), exactly as factref
// -generate -seed=N does, so its instances belong to the platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Variant { INT64, BIG };

// The published CPU-time limits of an instance, in seconds. A plain correct
// program (trial division by a table of primes, built with -O0) stays at a
// third of them or less: 0.02 s on the short families, 0.25 s on the long
// numbers of the large variant, 24.4 s on a volume instance (measured on the
// machine of the README's figures).
inline constexpr double CPU_LIMIT_SHORT = 2;
inline constexpr double CPU_LIMIT_LONG_NUMBERS = 5;
inline constexpr double CPU_LIMIT_VOLUME = 80;
// A case of a teacher's test directory, of any size.
inline constexpr double CPU_LIMIT_TEST_CASE = 10;

struct Family {
    const char* name;
    Variant variant;
    bool opt_in;               // only run when named in --families
    int catalogue_size;        // a fixed catalogue of this many instances; 0 for a random family
    int count_divisor;         // random families run max(1, count / count_divisor) instances
    int kinds;                 // random families: instance seeds cycle through this many kinds
    double cpu_limit_seconds;  // the default CPU-time limit of an instance
    const char* summary;       // one line for --list
};

struct Instance {
    const Family* family;
    std::uint32_t seed;  // the replay handle is family:seed
    std::string description;
    std::string input;
};

const std::vector<Family>& all_families();
const Family* find_family(Variant variant, const std::string& name);

// How many instances the family runs by default with --count=count.
int family_instance_count(const Family& family, int count);

// The seed of instance index of a family under a base seed: the index itself
// for a catalogue, else a draw that also selects kind index % kinds.
std::uint32_t instance_seed(const Family& family, std::uint32_t base_seed, int index);

// Whether seed names an instance of the family (catalogues have few).
bool seed_is_valid(const Family& family, std::uint32_t seed);

// Builds the instance. "generated" runs the product's generator, which uses
// rand() and process-wide state: call this only under reference_lock().
void make_instance(const Family& family, std::uint32_t seed, Instance& instance);

// A portable pseudo-random generator (splitmix64).
struct Rng {
    std::uint64_t state;
};
std::uint64_t rng_next(Rng& rng);
std::uint64_t rng_below(Rng& rng, std::uint64_t bound);                      // 0 .. bound-1; bound >= 1
std::uint64_t rng_between(Rng& rng, std::uint64_t low, std::uint64_t high);  // low .. high
