// The icons of the class-information service's shared image lists, for the controls that show
// classes by image index.
#pragma once

#include <QIcon>

#include "qxeditctl/qxeditctl.h"

namespace qx::editctl {

// The image at the index of the service's list of that size (16 or 32 pixels); an empty icon
// without one.
inline QIcon SharedImage(IClassesInfo* info, LONG index, LONG size = 16) {
  if (!info || index < 0) return {};
  HIMAGELIST list = info->GetImageList(size);
  const QImage* image = list ? list->Image(static_cast<int>(index)) : nullptr;
  return image ? QIcon(QPixmap::fromImage(*image)) : QIcon();
}

}  // namespace qx::editctl
