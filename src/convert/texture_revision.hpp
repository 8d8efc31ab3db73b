// The revision of the texture bytes paltex writes. It changes only in a release in which some
// picture, palette file and options give other texture bytes than the release before (and
// CHANGELOG.md says which); the tests hold the digests of a table of conversions to it.
#pragma once

namespace paltex {

inline constexpr int TEXTURE_BYTES_REVISION = 2;

}  // namespace paltex
