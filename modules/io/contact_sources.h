// The kinds of contact file a tree file may name (the contact sources), and
// the one door every contact reader goes through: read_contact_file hands the
// records of a file of any source to the same callback.
//
//   text    records "bin bin value" (io_text.h), gzip or not; any field that
//           names no other source
//   cooler  a cooler's chromosome (io_cooler.h), with the bin file's bins
//           and the weights of -W; fields ending in .cool or .mcool
//
// Every function of a source returns true, or false after a message naming
// the file (and the record) and the problem. A new source is a reader with
// that convention, a value of ContactSource, a case in source_of and one in
// read_contact_file and check_contact_file.
#pragma once

#include <string>

#include "io_cooler.h"
#include "io_text.h"

namespace io {

enum class ContactSource { text, cooler };

/// The source a contact-file field names.
ContactSource source_of(const std::string& field);

/// Checks a contact file before any is read, as far as its source can
/// without reading it whole: a cooler is opened and its bins and weights
/// compared with the request; a text file is left to its reading.
bool check_contact_file(const CoolerRequest& request, const std::string& field);

/// Reads a contact file of any source, handing every record (i, j, value,
/// count) with both bins in 0 … n − 1 and a finite value to `store`: a
/// cooler's stored count, which -W balances into the value; a text file's
/// value, the only count it has. `farthest` lets a source drop pairs farther
/// apart early (a cooler does); `store` must still apply its own cut. Counts
/// left-out values in `unusual`.
template <typename Store>
bool read_contact_counts(const CoolerRequest& request, const std::string& field, int n,
                         Store store, text::UnusualValues* unusual = nullptr, int farthest = -1) {
  switch (source_of(field)) {
    case ContactSource::text:
      return text::read_contacts(
          field, n, [&](int i, int j, double value) { store(i, j, value, value); }, unusual);
    case ContactSource::cooler: {
      text::UnusualValues seen;
      const bool ok = read_cooler(
          request, field, n, farthest,
          [&](const PixelChunk& chunk) {
            for (size_t k = 0; k < chunk.i.size(); ++k)
              store(chunk.i[k], chunk.j[k], chunk.value[k], chunk.count[k]);
          },
          seen);
      if (ok && unusual) *unusual = seen;
      return ok;
    }
  }
  return false;
}

/// The same without the counts: `store` takes (i, j, value).
template <typename Store>
bool read_contact_file(const CoolerRequest& request, const std::string& field, int n,
                       Store store, text::UnusualValues* unusual = nullptr, int farthest = -1) {
  return read_contact_counts(
      request, field, n, [&](int i, int j, double value, double) { store(i, j, value); },
      unusual, farthest);
}

}  // namespace io
