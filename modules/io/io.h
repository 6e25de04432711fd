// The io API of the programs: readers of the run description and contact
// files, the region filter, and the writers of every result table. Each part
// has its own header; this one includes them all.
//
//   io_diagnostics.h     messages on standard error, count of failed outputs
//   io_run_description.h metadata and tree files, help text
//   region_filter.h      which bins are analysed
//   io_contacts.h        contact files into matrices
//   contact_sources.h    the kinds of contact file and the one reader of them all
//   io_cooler.h          coolers (.cool, .mcool) as contact files
//   io_writers.h         result tables, output location
//   io_track.h           bedGraph tracks on the bins of a run
//
// How failure is reported, everywhere in io: a function returns status 0 on
// success; on failure it first prints one message per problem on standard
// error through io::report_error ("<program>: error: ..."), naming the file
// and, when there is one, the record (line or record number) and what is
// wrong, then returns non-zero. Functions that return a pointer return null
// instead of non-zero; the contact sources (contact_sources.h) return true,
// or false after their message. A problem the reading can go on after (a record that
// does not parse ends the file early; unusual contact values) is a warning
// (io::report_warning) and keeps status 0. Two exceptions, on purpose:
// io::read_band_file keeps its messages in the result (for reporting in
// order), and io::print_usage prints nothing for a missing help file.
//
// Every input file may start with a UTF-8 byte-order mark and have Windows
// line ends; metadata, tree and contact files may be gzip-compressed
// (recognised by their content, not their name).
#pragma once

#include "contact_sources.h"
#include "io_contacts.h"
#include "io_cooler.h"
#include "io_diagnostics.h"
#include "io_run_description.h"
#include "io_track.h"
#include "io_writers.h"
#include "region_filter.h"
