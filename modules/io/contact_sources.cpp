/*
 * Picks a contact field's source by its name and runs the pre-read check: only a cooler is
 * examined ahead, and a text file passes.
 */
#include "contact_sources.h"

namespace io {

ContactSource source_of(const std::string& field) {
  return names_cooler(field) ? ContactSource::cooler : ContactSource::text;
}

bool check_contact_file(const CoolerRequest& request, const std::string& field) {
  switch (source_of(field)) {
    case ContactSource::text:
      return true;
    case ContactSource::cooler:
      return check_cooler(request, field);
  }
  return false;
}

}  // namespace io
