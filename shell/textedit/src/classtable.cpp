// The class table of NoteEdit: its one shell module class, served, registered and unregistered
// by the framework.
#include "qxfw/classtable.h"
#include "usertextedit.h"

namespace {

const tagFactoryData g_textEditClasses[] = {
    tagFactoryData{&CLSID_UserTextEdit, CreateFrameworkObject<qx::textedit::UserTextEdit>, u"UserTextEdit", nullptr,
                   u"Both", TFactoryFlags{0, 1}, qx::kTextEditProgId, nullptr, nullptr, 0, nullptr, nullptr, 0, 0},
};

}  // namespace

QX_FRAMEWORK_CLASS_TABLE(g_textEditClasses)
