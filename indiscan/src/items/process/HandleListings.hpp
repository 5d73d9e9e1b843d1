#pragma once

#include <istream>

#include "Containers.hpp"
#include "items/process/ProcessItem.hpp"

namespace zelvor {
namespace indiscan {
namespace sensor {

// The handles of each process id found in a listing tool's output.
typedef common::Dictionary<unsigned int, ProcessHandleDocumentType::List::Ptr> HandleTable;

// lsof's output: the heading line, then one line per open file. TYPE is the
// handle's type, NAME (everything from the heading's NAME column on, blanks
// included) its name. A process's lines need not be adjacent; lines that
// are not understood are skipped.
HandleTable parseLsofHandles(std::istream& in);

// The Windows handle tool's output: a process heading ("<image> pid: <id> ...")
// starts the process's list, replacing an earlier list of the same id; each
// handle line after it ("<hex>: <type> [(<access>)] <name>") adds a handle,
// its name lower-cased and trimmed. Other lines, and handle lines before any
// heading, are skipped.
HandleTable parseHandleToolHandles(std::istream& in);

// Gives each process its list from the table, or null handles when the
// table has none for its id.
void assignHandles(const HandleTable& table, const ProcessItem::List& processes);

}  // namespace sensor
}  // namespace indiscan
}  // namespace zelvor
