// The icons of the class-information service's shared 16-pixel list, for the controls that show
// classes by image index.
#pragma once

#include <QIcon>

#include "qxeditctl/qxeditctl.h"

namespace qx::editctl {

// The image at the index of the service's 16-pixel list; an empty icon without one.
inline QIcon SharedImage(IClassesInfo* info, LONG index) {
  if (!info || index < 0) return {};
  HIMAGELIST list = info->GetImageList(16);
  const QImage* image = list ? list->Image(static_cast<int>(index)) : nullptr;
  return image ? QIcon(QPixmap::fromImage(*image)) : QIcon();
}

}  // namespace qx::editctl
