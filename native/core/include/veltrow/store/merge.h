// The merge of a window's save with what others stored since the window last loaded or saved.
//
// Three workspaces meet: the base (what the window last loaded or saved), the stored one (what the
// store holds now, changed by another window, an import, an add or another program) and the saved
// one (what the window sends now). Records are matched by id, kind by kind, and merged field by
// field:
//   - a field changed on one side only takes that side's value; changed on both, the save's
//     value, as the person's latest action;
//   - a record added on either side is kept;
//   - a record deleted on one side and unchanged on the other is deleted; deleted on one side and
//     changed on the other, it is kept with the change, so that no edit is dropped in silence;
//   - a project that the merge would delete while a kept task still names it is kept;
//   - the order is the save's, with each record that only the store has placed after the record
//     that precedes it in the store's order.
// A task's completion (completed and completedAt) is one field: the two always change together.
#pragma once

#include "veltrow/records.h"

namespace veltrow {

AppData merge_workspaces(const AppData& base, const AppData& stored, const AppData& saved);

}  // namespace veltrow
