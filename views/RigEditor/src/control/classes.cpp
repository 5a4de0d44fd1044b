// The class table of the library: the three controls.
#include "controls.h"
#include "module.h"

namespace rigeditor {

namespace {

// Toolbox bitmap 104; the grid alone is insertable.
const qx::ServerControl kGridControl{.toolboxBitmap = 104, .miscStatus = kRigEditorMiscStatus, .version = u"5.0",
                                     .insertable = true};
const qx::ServerControl kEditorControl{.toolboxBitmap = 104, .miscStatus = kRigEditorMiscStatus, .version = u"5.0"};

// Fields are positional, so their order must match qx::ServerClass. Both editor rows create the
// same C++ class and share one control record; they differ in the flag their creation functions
// pass on.
const qx::ServerClass kClasses[] = {
    {&CLSID_RigEditor, u"RIGVW.RigEditor.5", u"RIGVW.RigEditor", u"RigEditor Class", u"Apartment",
     &CRigEditor::createGeneral, nullptr, &kEditorControl},
    {&CLSID_RigEditor45, u"RIGVW.RigEditor45.5", u"RIGVW.RigEditor45", u"RigEditor45 Class", u"Apartment",
     &CRigEditor::createPcx45, nullptr, &kEditorControl},
    {&CLSID_RigEditorGrid, u"RIGVW.RigEditorGrid.5", u"RIGVW.RigEditorGrid", u"RigEditorGrid Class", u"Apartment",
     &CRigEditorGrid::create, nullptr, &kGridControl},
};

}  // namespace

// The span views a static array, so it stays valid after the return, and its length follows the
// rows.
std::span<const qx::ServerClass> serverClasses() { return kClasses; }

}  // namespace rigeditor
