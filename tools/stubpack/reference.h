// The key reference as Markdown tables, rendered from the code's own tables
// (keys.h for the manifest and the language sections, update/texts.h for
// the agent's files and texts). docs/reference.md holds each table between
//
//   <!-- reference NAME -->
//   ...
//   <!-- /reference -->
//
// and a unit test checks that every block there is exactly what
// ReferenceTable renders; run it with STUB_UPDATE_REFERENCE=1 to write the
// blocks anew after a table changed.
#pragma once

#include <string>
#include <vector>

namespace stubpack {

// The names of every table: "manifest Package", "manifest Options", ...,
// "language", "original", "info", "agent-texts".
std::vector<std::string> ReferenceTableNames();

// The table's Markdown (header, separator, one row per key, each line ended
// by "\n"); empty for an unknown name.
std::string ReferenceTable(const std::string& name);

// The document with every block replaced by its rendered table. *unknown
// receives the names of blocks with no table, *missing the tables with no
// block.
std::string RenderReferenceBlocks(const std::string& document, std::vector<std::string>* unknown,
                                  std::vector<std::string>* missing);

}  // namespace stubpack
