#pragma once
// The 36 row pictures of 16 x 16 pixels. Fixed roles: 9 the mark, 10 the
// up-directory row, 11 a folder, the file types of the extension table. Each
// comes from the desktop's icon theme by its standard name where the theme
// has one, and is drawn otherwise, so every index shows a fitting picture.

#include <QIcon>
#include <functional>
#include <initializer_list>
#include <vector>

class QPainter;

// The picture the desktop's icon theme has under the first of the standard
// names it knows, as a 16 x 16 icon; Drawn when it has none of them.
QIcon ThemeIcon(std::initializer_list<const char*> Names, const QIcon& Drawn);
// A picture of Size x Size pixels that Draw paints in those units, made at
// the screens' pixel ratio too, so that it stays sharp on a scaled screen.
QIcon DrawnIcon(const std::function<void(QPainter&)>& Draw, int Size = 16);
// The highest ratio of device pixels to pixels among the screens.
qreal ScreenPixelRatio();

class TImageList {
 public:
  static constexpr int cCount = 36;
  TImageList();
  int Count() const { return cCount; }
  // An empty icon for an index out of range (such as -1, "no picture").
  QIcon Icon(int Index) const;

 private:
  mutable std::vector<QIcon> FIcons;
  mutable std::vector<bool> FMade;
};
