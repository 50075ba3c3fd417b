// Which kind of module a file's bytes are: XM, a MOD of a kind the MOD loader
// reads, another tracker's format (named, to be refused), or not a module.
#pragma once
#include <cstddef>
#include <cstdint>

enum ModuleKindTag : int32_t {
  kind_xm = 0,
  kind_mod = 1,
  kind_foreign = 2,       // another tracker's module: `name` says which
  kind_mod_channels = 3,  // a MOD of a channel count the MOD loader does not play: `channels`
  kind_unknown = 4,       // neither an XM nor a plausible 31-sample MOD
};

struct ModuleKind {
  int32_t tag;       // a ModuleKindTag
  const char* name;  // kind_foreign: "an S3M module", "a 15-sample Soundtracker module"...
  int32_t channels;  // kind_mod, kind_mod_channels: the count the MOD signature names
};

// Looks at the bytes of a file of `size` bytes (all of them at `bytes`). A file
// shorter than the MOD header that holds at least the title and the first
// sample's header, all fitting a MOD, is a MOD, so that the MOD loader names what
// is missing; a shorter one is not a module.
ModuleKind identify_module(const uint8_t* bytes, size_t size);

// The channel count a MOD signature (the 4 bytes at offset 1080) names: 4, 6 or 8
// for the kinds the MOD loader reads, another count (2, 10, 16...) for channel
// counts it does not, and for a signature it does not know the count its first
// byte gives (8 for '8', 6 for '6', else 4).
int32_t mod_signature_channels(const uint8_t signature[4]);
