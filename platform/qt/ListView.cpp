#include "platform/ListView.h"

#include "platform/Controls.h"
#include "platform/Drives.h"
#include "platform/ImageList.h"
#include "platform/Worker.h"
#include "platform/qt/ListViewAccessible.h"

#include <QAbstractTableModel>
#include <QAccessible>
#include <QCache>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

namespace {

QString ShownText(const std::string& Text) { return QString::fromUtf8(DisplayText(Text)); }

// A row's text in a column: the caption, then the sub-items.
const std::string& CellText(const TListRow& Row, int Column) {
  return Column == 0 ? Row.Caption : Row.SubItems[Column - 1];
}

// What a key types, when it types something printable without a command
// modifier; empty otherwise.
std::string TypedText(const QKeyEvent& Event) {
  if (Event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return {};
  const QString Text = Event.text();
  if (Text.isEmpty()) return {};
  for (const char32_t C : Text.toUcs4())
    if (!QChar::isPrint(C)) return {};
  return Text.toStdString();
}

// Rows a screen reader may hold beyond those in view: the ones just
// scrolled past, and what a column fit or a search read.
constexpr int cToldMargin = 64;
constexpr int cToldLimit = 512;

// Fitting a column measures at most this many rows, from the top: enough
// for any directory a person reads through, bounded for a million entries.
constexpr int cFitRowLimit = 20000;

// The rows' hidden header keeps a section for every row, 8 bytes each, and
// the toolkit does not check that allocation: short of memory it would
// crash. So the room is tried first, with a margin for what goes with it;
// the margin grows with the rows, so that the one row left when a listing
// found no room still fits.
bool RoomForRows(int Count) {
  const size_t Rows = static_cast<size_t>(std::max(0, Count)) * 16;
  const size_t Bytes = Rows + std::clamp(Rows, size_t{64} << 10, size_t{1} << 20);
  void* volatile Room = std::malloc(Bytes);
  if (Room == nullptr) return false;
  std::free(Room);
  return true;
}

}  // namespace

// Rows are asked for when the view paints them. One row is kept, because
// the view asks for the five columns and the picture of a row in a run.
class TListModel : public QAbstractTableModel {
 public:
  explicit TListModel(TListView* View) : QAbstractTableModel(View), FView(View) {}

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override {
    return Parent.isValid() ? 0 : FRows;
  }
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override {
    return Parent.isValid() ? 0 : int(FCaptions.size());
  }
  // Made without the base class's two virtual counts: the view and a
  // screen reader ask for many.
  QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override {
    if (Parent.isValid() || Row < 0 || Row >= FRows || Column < 0 || Column >= int(FCaptions.size())) return {};
    return createIndex(Row, Column);
  }

  QVariant data(const QModelIndex& Index, int Role) const override {
    if (!Index.isValid() || Index.row() >= FRows || Index.column() >= columnCount()) return {};
    if (Role == Qt::DisplayRole) {
      const TListRow& R = RowAt(Index.row());
      return ShownText(CellText(R, Index.column()));
    }
    if (Role == Qt::DecorationRole && Index.column() == 0 && FImages) {
      const TListRow& R = RowAt(Index.row());
      return Picture(R.ImageIndex);
    }
    // Every cell: a reader may stand on any column of the row.
    if (Role == Qt::CheckStateRole) return RowAt(Index.row()).Checked ? Qt::Checked : Qt::Unchecked;
    return {};
  }

  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override {
    if (Orientation != Qt::Horizontal || Section < 0 || Section >= columnCount()) return {};
    if (Role == Qt::DisplayRole) return FCaptions[Section];
    return {};
  }

  Qt::ItemFlags flags(const QModelIndex& Index) const override {
    if (!Index.isValid()) return Qt::NoItemFlags;
    // Editable only so that the view reports edit requests; no editor opens.
    // Checkable only so that accessibility reports the checked state: the
    // mark is the state picture, and no click or key toggles it here.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable |
           Qt::ItemNeverHasChildren;
  }

  void AddColumn(const QString& Caption) {
    const int C = columnCount();
    beginInsertColumns(QModelIndex(), C, C);
    FCaptions.push_back(Caption);
    FTold.clear();
    endInsertColumns();
  }
  void SetCaption(int Column, const QString& Caption) {
    FCaptions[Column] = Caption;
    emit headerDataChanged(Qt::Horizontal, Column, Column);
  }
  QString Caption(int Column) const { return FCaptions[Column]; }

  void SetRowCount(int Count) {
    beginResetModel();
    FRows = std::max(0, Count);
    FCachedRow = -1;
    FTold.clear();
    endResetModel();
  }
  int RowCount() const { return FRows; }

  void RowChanged(int Row) {
    if (Row < 0 || Row >= FRows) return;
    if (Row == FCachedRow) FCachedRow = -1;
    emit dataChanged(index(Row, 0), index(Row, std::max(0, columnCount() - 1)));
    TellChanges(Row, Row);
  }

  void AllRowsChanged() { RowsChanged(0, FRows - 1); }

  // The view works through every row of the range it is told of, so a
  // large list tells it only of the rows it shows; the others are asked for
  // afresh when they come into view.
  void RowsChanged(int First, int Last) {
    FCachedRow = -1;
    First = std::max(0, First);
    Last = std::min(FRows - 1, Last);
    if (First > Last) return;
    emit dataChanged(index(First, 0), index(Last, std::max(0, columnCount() - 1)));
    TellChanges(First, Last);
  }

  // Rows out of view that a reader read are not in the view's range of a
  // change: their changes are told all the same.
  void TellAllChanges() { TellChanges(0, FRows - 1); }

  void SetImages(const TImageList* Images) {
    FImages = Images;
    FPictures.clear();
  }

  TListRow Fetch(int Row) const { return RowAt(Row); }

 private:
  const TListRow& RowAt(int Row) const {
    if (Row != FCachedRow) {
      FCached = TListRow();
      if (FView->OnGetRow) FView->OnGetRow(Row, FCached);
      FCachedRow = Row;
      if (QAccessible::isActive()) Remember(Row, FCached);
    }
    return FCached;
  }

  // A screen reader keeps the texts and states it was given, and the
  // toolkit's bridge passes nothing on for dataChanged. So the rows read
  // are remembered as they were given, and a change is told cell by cell
  // for the rows whose texts or mark differ from that.
  void Remember(int Row, const TListRow& R) const {
    if (FTold.size() >= cToldLimit && !FTold.contains(Row)) ForgetFarRows();
    FTold.insert(Row, R);
  }

  void ForgetFarRows() const {
    const QModelIndex Top = FView->indexAt(QPoint(0, 0));
    const QModelIndex Bottom = FView->indexAt(QPoint(0, FView->viewport()->height() - 1));
    const int First = (Top.isValid() ? Top.row() : 0) - cToldMargin;
    const int Last = (Bottom.isValid() ? Bottom.row() : FRows - 1) + cToldMargin;
    const int Current = FView->currentIndex().row();
    for (auto It = FTold.begin(); It != FTold.end();)
      It = (It.key() < First || It.key() > Last) && It.key() != Current ? FTold.erase(It) : std::next(It);
  }

  void TellChanges(int First, int Last) {
    if (!QAccessible::isActive()) return;
    std::vector<int> Rows;
    for (auto It = FTold.cbegin(); It != FTold.cend(); ++It)
      if (It.key() >= First && It.key() <= Last) Rows.push_back(It.key());
    for (int Row : Rows) {
      const TListRow Was = FTold.value(Row);
      const TListRow& Now = RowAt(Row);
      std::vector<int> Renamed;
      for (int C = 0; C < columnCount(); ++C)
        if (CellText(Was, C) != CellText(Now, C)) Renamed.push_back(C);
      TellRowChange(FView, Row, Renamed, Was.Checked != Now.Checked);
    }
  }

  // The state picture stands in its own 16 pixels before the row's picture,
  // so marked rows line up as a column of marks; the row's delegate paints
  // it there in a colour that stands out on the row. Made at the screen's
  // pixel ratio, so that a scaled screen shows it sharp.
  QPixmap Picture(int Image) const {
    const qreal Ratio = FView->devicePixelRatioF();
    if (Ratio != FPicturesRatio) {
      FPictures.clear();
      FPicturesRatio = Ratio;
    }
    auto It = FPictures.constFind(Image);
    if (It != FPictures.constEnd()) return *It;
    QPixmap P(QSize(32, 16) * Ratio);
    P.setDevicePixelRatio(Ratio);
    P.fill(Qt::transparent);
    {
      QPainter Painter(&P);
      const QIcon ImageIcon = FImages->Icon(Image);
      if (!ImageIcon.isNull()) ImageIcon.paint(&Painter, QRect(16, 0, 16, 16));
    }
    FPictures.insert(Image, P);
    return P;
  }

 public:
  QIcon StatePicture(int Row) const { return FImages ? FImages->Icon(RowAt(Row).StateIndex) : QIcon(); }

 private:
  TListView* FView;
  const TImageList* FImages = nullptr;
  std::vector<QString> FCaptions;
  int FRows = 0;
  mutable int FCachedRow = -1;
  mutable TListRow FCached;
  mutable QHash<int, TListRow> FTold;   // row: what a screen reader was given of it
  mutable QHash<int, QPixmap> FPictures;
  mutable qreal FPicturesRatio = 0;
};

namespace {

// The opaque pixels' colour of a picture, weighted by how opaque they are.
QColor InkOf(const QImage& Image) {
  double R = 0, G = 0, B = 0, Weight = 0;
  for (int Y = 0; Y < Image.height(); ++Y)
    for (int X = 0; X < Image.width(); ++X) {
      const QColor C = Image.pixelColor(X, Y);
      R += C.redF() * C.alphaF();
      G += C.greenF() * C.alphaF();
      B += C.blueF() * C.alphaF();
      Weight += C.alphaF();
    }
  if (Weight == 0) return {};
  return QColor::fromRgbF(float(R / Weight), float(G / Weight), float(B / Weight));
}

// The state picture keeps its colours where they stand out on the row; on a
// row they would vanish on (the mark's red on the cursor's blue, or on a
// dark base) it shows in its own colour made light or dark enough.
QPixmap StandingOut(const QIcon& Icon, const QColor& Back, qreal Ratio) {
  QImage Image = Icon.pixmap(QSize(16, 16), Ratio).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QColor Ink = InkOf(Image);
  if (Ink.isValid() && ContrastRatio(Ink, Back) < 3.0) {
    QPainter P(&Image);
    P.setCompositionMode(QPainter::CompositionMode_SourceIn);
    P.fillRect(Image.rect(), Contrasting(Ink, Back, 4.5));
  }
  return QPixmap::fromImage(Image);
}

// A cell's text laid out as the common item drawing lays it out: one line
// in the width inside the text margins, elided when it does not fit, and
// placed by the height of the text before the elision.
struct TLaidText {
  QTextLayout Layout;
  QSize Box;
};

struct TTextKey {
  QString Text;
  QFont Font;
  int Width = 0;
  int Form = 0;   // alignment, direction and elide mode
  bool operator==(const TTextKey&) const = default;
};

size_t qHash(const TTextKey& Key, size_t Seed = 0) {
  return qHashMulti(Seed, Key.Text, Key.Font, Key.Width, Key.Form);
}

// Laid-out texts kept per view: a few screenfuls of cells, so that paging
// back and forth draws from the cache.
constexpr int cLaidTexts = 1024;

// The styles whose items are drawn by the common item drawing, checked
// pixel for pixel against it. Another style, a proxy over one or a style
// sheet draws its cells itself.
bool CommonItemDrawing(const QStyle* Style) {
  const char* Name = Style->metaObject()->className();
  return qstrcmp(Name, "QFusionStyle") == 0 || qstrcmp(Name, "QWindowsStyle") == 0;
}

// Texts that break into lines are left to the style.
bool OneLine(const QString& Text) {
  for (const QChar C : Text)
    if (C == u'\n' || C == u'\r' || C == QChar::LineSeparator || C == QChar::ParagraphSeparator || C == QChar(0x9C))
      return false;
  return true;
}

void LayOut(QTextLayout& Layout, int Width) {
  qreal Height = 0;
  Layout.beginLayout();
  for (QTextLine Line = Layout.createLine(); Line.isValid(); Line = Layout.createLine()) {
    Line.setLineWidth(Width);
    Line.setPosition(QPointF(0, Height));
    Height += Line.height();
  }
  Layout.endLayout();
}

}  // namespace

// Cells are drawn as parts of one row: the selection covers the pictures,
// the focus frame is the view's across the row, and the pointer is over
// every cell of its row. The checked state is for screen readers; the row
// shows the state picture.
//
// The style draws each cell's background and picture. Its text, which the
// style would shape and elide anew at every paint (most of a screenful's
// repaint), is laid out once per text, font and width and drawn by the
// same routine, in the same place and colour.
class TRowDelegate : public QStyledItemDelegate {
 public:
  explicit TRowDelegate(QObject* Parent) : QStyledItemDelegate(Parent), FTexts(cLaidTexts) {}

  int HoverRow = -1;

  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    QStyleOptionViewItem Cell = Option;
    Cell.state &= ~QStyle::State_HasFocus;
    Cell.state.setFlag(QStyle::State_MouseOver, Index.row() == HoverRow);
    if (Cell.state & QStyle::State_Enabled)
      Cell.palette.setCurrentColorGroup(Cell.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive);
    const int Last = Index.model()->columnCount() - 1;
    Cell.viewItemPosition = Last == 0                ? QStyleOptionViewItem::OnlyOne
                            : Index.column() == 0    ? QStyleOptionViewItem::Beginning
                            : Index.column() == Last ? QStyleOptionViewItem::End
                                                     : QStyleOptionViewItem::Middle;
    initStyleOption(&Cell, Index);
    const QWidget* View = Cell.widget;
    const QStyle* Style = View ? View->style() : QApplication::style();
    const QStyleOptionViewItem Drawn = DrawCell(Painter, Cell, Style);
    if (Index.column() != 0) return;
    const auto* Model = static_cast<const TListModel*>(Index.model());
    const QIcon State = Model->StatePicture(Index.row());
    if (State.isNull()) return;
    const bool Selected = Cell.state & QStyle::State_Selected;
    const QColor Back = Cell.palette.color(QPalette::Active, Selected ? QPalette::Highlight : QPalette::Base);
    const qreal Ratio = Painter->device()->devicePixelRatioF();
    const QString Key = QStringLiteral("%1/%2/%3").arg(State.cacheKey()).arg(Back.rgb()).arg(Ratio);
    auto It = FStates.constFind(Key);
    if (It == FStates.constEnd()) It = FStates.insert(Key, StandingOut(State, Back, Ratio));
    // Where the style placed the row's picture: its first 16 pixels.
    const QRect Icon = Style->subElementRect(QStyle::SE_ItemViewItemDecoration, &Drawn, View);
    Painter->drawPixmap(QRect(Icon.topLeft(), QSize(16, 16)), *It);
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override {
    QStyledItemDelegate::initStyleOption(Option, Index);
    Option->features &= ~QStyleOptionViewItem::HasCheckIndicator;
    Option->showDecorationSelected = true;
  }

 private:
  // Draws the cell and returns the option the style drew it with.
  QStyleOptionViewItem DrawCell(QPainter* Painter, const QStyleOptionViewItem& Cell, const QStyle* Style) const {
    const QWidget* View = Cell.widget;
    const bool Plain = !Cell.text.isEmpty() && CommonItemDrawing(Style) &&
                       !(Cell.features & QStyleOptionViewItem::WrapText) && !(Cell.state & QStyle::State_Editing) &&
                       Cell.decorationPosition == QStyleOptionViewItem::Left;
    if (!Plain) {
      Style->drawControl(QStyle::CE_ItemViewItem, &Cell, Painter, View);
      return Cell;
    }
    // Without its text the cell's parts stand where they stood with it: the
    // text takes the room beside the picture whatever it says.
    QStyleOptionViewItem Bare = Cell;
    Bare.text.clear();
    Bare.features &= ~QStyleOptionViewItem::HasDisplay;
    const int Margin = Style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, View) + 1;
    const QRect Room = Style->subElementRect(QStyle::SE_ItemViewItemText, &Bare, View).adjusted(Margin, 0, -Margin, 0);
    const TLaidText* Text = LaidText(Cell, Room.width());
    if (!Text) {
      Style->drawControl(QStyle::CE_ItemViewItem, &Cell, Painter, View);
      return Cell;
    }
    Style->drawControl(QStyle::CE_ItemViewItem, &Bare, Painter, View);
    QPalette::ColorGroup Group = Cell.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (Group == QPalette::Normal && !(Cell.state & QStyle::State_Active)) Group = QPalette::Inactive;
    Painter->save();
    Painter->setClipRect(Cell.rect, Qt::IntersectClip);
    Painter->setPen(Cell.palette.color(Group, Cell.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                  : QPalette::Text));
    const int Top = QStyle::alignedRect(Qt::LayoutDirectionAuto, Cell.displayAlignment, Text->Box, Room).top();
    Text->Layout.draw(Painter, QPointF(Room.x(), Top));
    Painter->restore();
    return Bare;
  }

  // The cell's text laid out in Width, from the cache; null for a text of
  // more than one line.
  const TLaidText* LaidText(const QStyleOptionViewItem& Cell, int Width) const {
    const Qt::Alignment Align = QStyle::visualAlignment(Cell.direction, Cell.displayAlignment);
    TTextKey Key{Cell.text, Cell.font, Width, int(Align) | int(Cell.direction) << 16 | int(Cell.textElideMode) << 20};
    if (const TLaidText* Found = FTexts.object(Key)) return Found;
    if (!OneLine(Cell.text)) return nullptr;
    QTextOption Form;
    Form.setWrapMode(QTextOption::ManualWrap);
    Form.setTextDirection(Cell.direction);
    Form.setAlignment(Align);
    auto* Text = new TLaidText;
    // Kept shaped: a layout otherwise lets its glyphs go and shapes anew
    // at each draw.
    Text->Layout.setCacheEnabled(true);
    Text->Layout.setFont(Cell.font);
    Text->Layout.setTextOption(Form);
    Text->Layout.setText(Cell.text);
    LayOut(Text->Layout, Width);
    Text->Box = Text->Layout.boundingRect().size().toSize();
    if (Text->Layout.lineCount() > 0 && Text->Layout.lineAt(0).naturalTextWidth() > Width) {
      Text->Layout.setText(QFontMetrics(Cell.font).elidedText(Cell.text, Cell.textElideMode, Width));
      LayOut(Text->Layout, Width);
    }
    FTexts.insert(std::move(Key), Text);
    return Text;
  }

  mutable QHash<QString, QPixmap> FStates;
  mutable QCache<TTextKey, TLaidText> FTexts;
};

namespace {

// Rows whose backgrounds differ less than this look alike.
constexpr double cRowsApart = 1.5;

// A style may draw an inactive selection exactly like an active one (Fusion
// does), and a dark palette's inactive highlight may sit as close to the
// base as to vanish; the inactive panel then takes a muted highlight: the
// base moved a part of the way to the text, so that the row
// stands apart from the others and the active panel's cursor stands out.
void InactiveHighlight(const QPalette& P, QColor& Back, QColor& Text) {
  const QColor Base = P.color(QPalette::Inactive, QPalette::Base);
  Back = P.color(QPalette::Inactive, QPalette::Highlight);
  Text = P.color(QPalette::Inactive, QPalette::HighlightedText);
  if (Back != P.color(QPalette::Active, QPalette::Highlight) && ContrastRatio(Back, Base) >= cRowsApart) return;
  const QColor Ink = P.color(QPalette::Inactive, QPalette::Text);
  for (double Part = 0.15; Part <= 0.5; Part += 0.05) {
    Back = QColor::fromRgbF(float(Base.redF() + (Ink.redF() - Base.redF()) * Part),
                            float(Base.greenF() + (Ink.greenF() - Base.greenF()) * Part),
                            float(Base.blueF() + (Ink.blueF() - Base.blueF()) * Part));
    if (ContrastRatio(Back, Base) >= cRowsApart) break;
  }
  Text = Ink;
}

// A widget's palette takes the role's colours of the application's palette
// as its own, so that a change of the parent's does not reach it.
void KeepOwnColors(QWidget* Widget, std::initializer_list<QPalette::ColorRole> Roles) {
  const QPalette Base = QApplication::palette(Widget);
  QPalette Own = Widget->palette();
  for (QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    for (QPalette::ColorRole Role : Roles) Own.setColor(Group, Role, Base.color(Group, Role));
  Widget->setPalette(Own);
}

}  // namespace

// A table with its rows' header hidden: rows of one height placed by
// arithmetic, and nothing laid out or kept for each row but the header's
// section.
TListView::TListView(QWidget* Parent)
    : QTableView(Parent), FModel(new TListModel(this)), FProbe(new TListModel(this)), FDelegate(new TRowDelegate(this)) {
  InstallListViewAccessible();
  setModel(FModel);
  setItemDelegate(FDelegate);
  setShowGrid(false);
  setCornerButtonEnabled(false);
  setSortingEnabled(false);
  setWordWrap(false);
  setHorizontalScrollMode(ScrollPerPixel);
  setVerticalScrollMode(ScrollPerItem);
  setTabKeyNavigation(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  setIconSize(QSize(32, 16));

  // A click on the header must not take the keyboard focus, which would make
  // the panel active: the list takes it itself for a press on its rows and
  // its scroll bars, and the header's does not climb up to it.
  setFocusPolicy(Qt::TabFocus);
  for (QScrollBar* Bar : {verticalScrollBar(), horizontalScrollBar()}) Bar->installEventFilter(this);

  QHeaderView* Rows = verticalHeader();
  Rows->hide();
  Rows->setSectionResizeMode(QHeaderView::Fixed);
  Rows->setMinimumSectionSize(1);

  QHeaderView* Header = header();
  // A press on a caption is a sort, not the column's selection.
  disconnect(Header, &QHeaderView::sectionPressed, this, nullptr);
  disconnect(Header, &QHeaderView::sectionEntered, this, nullptr);
  Header->setStretchLastSection(false);
  Header->setSectionsMovable(false);
  Header->setSectionsClickable(true);
  Header->setHighlightSections(false);
  Header->setMinimumSectionSize(8);
  Header->setDefaultSectionSize(60);
  Header->setSectionResizeMode(QHeaderView::Interactive);
  Header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  Header->viewport()->installEventFilter(this);
  connect(Header, &QHeaderView::sectionClicked, this, [this](int Column) {
    if (OnColumnClick) OnColumnClick(Column);
  });

  // The active look changes the list's highlight only. Were the header and
  // the scroll bars to inherit it, each change would give them a palette of
  // a new key, and the style's cache would keep a new set of their pictures
  // at every switch of the active panel.
  for (QWidget* Child : {static_cast<QWidget*>(Header), static_cast<QWidget*>(verticalScrollBar()),
                         static_cast<QWidget*>(horizontalScrollBar())})
    KeepOwnColors(Child, {QPalette::Highlight, QPalette::HighlightedText});
  SetActiveLook(true);

  FEditTimer = new QTimer(this);
  FEditTimer->setSingleShot(true);
  connect(FEditTimer, &QTimer::timeout, this, [this] {
    const int Row = FEditRow;
    FEditRow = -1;
    // A slow click is no command to start inside another one still at work
    // or asking its question.
    if (Row < 0 || Row >= RowCount() || !OnEditing || WorkerRunning() || QApplication::activeModalWidget()) return;
    bool Allow = false;
    OnEditing(Row, Allow);
  });
}

TListView::~TListView() = default;

QHeaderView* TListView::header() const { return horizontalHeader(); }

void TListView::AddColumn(const std::string& Caption, int Width, int MinWidth) {
  FModel->AddColumn(QString::fromUtf8(Caption));
  FProbe->AddColumn(QString());
  const int C = FModel->columnCount() - 1;
  FMinWidths.push_back(MinWidth);
  header()->setSectionResizeMode(C, QHeaderView::Interactive);
  header()->resizeSection(C, std::max(Width, MinWidth));
}

int TListView::ColumnCount() const { return FModel->columnCount(); }

std::string TListView::ColumnCaption(int Column) const {
  if (Column < 0 || Column >= ColumnCount()) return {};
  return FModel->Caption(Column).toStdString();
}

void TListView::SetColumnCaption(int Column, const std::string& Caption) {
  if (Column < 0 || Column >= ColumnCount()) return;
  FModel->SetCaption(Column, QString::fromUtf8(Caption));
}

int TListView::ColumnWidth(int Column) const {
  if (Column < 0 || Column >= ColumnCount()) return 0;
  return header()->sectionSize(Column);
}

void TListView::SetColumnWidth(int Column, int Width) {
  if (Column < 0 || Column >= ColumnCount()) return;
  if (Width >= 0) {
    header()->resizeSection(Column, Width);
    return;
  }
  const QFontMetrics Metrics(font());
  const int Rows = std::min(RowCount(), cFitRowLimit);
  int Widest = 0;
  for (int R = 0; R < Rows; ++R) {
    const TListRow Row = FModel->Fetch(R);
    Widest = std::max(Widest, Metrics.horizontalAdvance(ShownText(CellText(Row, Column))));
  }
  // The delegate's text margins on both sides, and the pictures in front of the caption.
  const int Margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 4;
  const int Pictures = Column == 0 ? iconSize().width() + 4 : 0;
  header()->resizeSection(Column, Widest + Margin + Pictures);
}

int TListView::ColumnMinWidth(int Column) const {
  if (Column < 0 || Column >= int(FMinWidths.size())) return 0;
  return FMinWidths[Column];
}

void TListView::SetImages(const TImageList* Images) {
  FModel->SetImages(Images);
  FProbe->SetImages(Images);
  FitRowHeight(RowCount());
  viewport()->update();
}

bool TListView::SetRowCount(int Count) {
  FEditTimer->stop();
  FEditRow = -1;
  FPressedSelectedRow = -1;
  const bool Fits = RoomForRows(Count);
  FitRowHeight(Fits ? Count : 0);
  FModel->SetRowCount(Fits ? Count : 0);
  RaiseChange();
  return Fits;
}

bool TListView::ReplaceRows(int Count, int Focused) {
  if (Count != RowCount() && !RoomForRows(Count)) return SetRowCount(Count);
  const int Top = verticalScrollBar()->value();
  const int Left = horizontalScrollBar()->value();
  const bool Scroll = hasAutoScroll();
  FEditTimer->stop();
  FEditRow = -1;
  FPressedSelectedRow = -1;
  // As many rows as before (an entry grew, was touched or renamed): the rows
  // stay and only their texts change, so that a screen reader's objects for
  // them stay valid and the cursor row is not announced anew.
  if (Count == RowCount()) {
    const QModelIndex First = indexAt(QPoint(0, 0));
    const QModelIndex Last = indexAt(QPoint(0, viewport()->height() - 1));
    FModel->RowsChanged(First.isValid() ? First.row() : 0, Last.isValid() ? Last.row() : Count - 1);
    FModel->RowChanged(Focused);
    FModel->TellAllChanges();
  } else {
    FitRowHeight(Count);
    FModel->SetRowCount(Count);
  }
  // The scroll range follows the new count only once the rows are laid out.
  executeDelayedItemsLayout();
  setAutoScroll(false);
  if (Focused >= 0 && Focused < Count) {
    SetItemFocused(Focused);
    SetSelected(Focused);
  }
  setAutoScroll(Scroll);
  verticalScrollBar()->setValue(Top);
  horizontalScrollBar()->setValue(Left);
  RaiseChange();
  return true;
}

int TListView::RowCount() const { return FModel->RowCount(); }

void TListView::RowChanged(int Row) {
  if (Row < 0 || Row >= RowCount()) return;
  FModel->RowChanged(Row);
  RaiseChange();
}

void TListView::AllRowsChanged() {
  FModel->AllRowsChanged();
  RaiseChange();
}

TListRow TListView::Row(int Row) const {
  if (Row < 0 || Row >= RowCount()) return {};
  return FModel->Fetch(Row);
}

int TListView::ItemFocused() const {
  const QModelIndex I = currentIndex();
  return I.isValid() ? I.row() : -1;
}

void TListView::SetItemFocused(int Row) {
  const QModelIndex I = Row >= 0 && Row < RowCount() ? FModel->index(Row, 0) : QModelIndex();
  selectionModel()->setCurrentIndex(I, QItemSelectionModel::NoUpdate);
}

int TListView::Selected() const {
  const QModelIndexList Rows = selectionModel()->selectedRows();
  return Rows.isEmpty() ? -1 : Rows.first().row();
}

void TListView::SetSelected(int Row) {
  if (Row < 0 || Row >= RowCount()) {
    selectionModel()->clearSelection();
    return;
  }
  selectionModel()->select(FModel->index(Row, 0),
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TListView::MakeVisible(int Row) {
  if (Row < 0 || Row >= RowCount()) return;
  scrollTo(FModel->index(Row, 0), QAbstractItemView::EnsureVisible);
}

void TListView::SetLabel(QWidget* Label) { FLabel = Label; }
QWidget* TListView::Label() const { return FLabel; }

void TListView::SetFocus() {
  QWidget* Window = window();
  const bool Active = Window->isActiveWindow();
  if (Window->focusWidget() == this && (hasFocus() || !Active)) return;
  setFocus(Qt::OtherFocusReason);
  // An inactive window takes the focus widget without a focus event; the
  // move in is still announced now, as the caller expects it synchronously.
  if (!hasFocus() && Window->focusWidget() == this && OnEnter) OnEnter();
}

// Both colour groups get the same colours: whether the list has the focus
// does not matter, only whether its panel is the active one.
void TListView::SetActiveLook(bool Active) {
  const QPalette Base = QApplication::palette(this);
  QColor Back = Base.color(QPalette::Active, QPalette::Highlight);
  QColor Text = Base.color(QPalette::Active, QPalette::HighlightedText);
  if (!Active) InactiveHighlight(Base, Back, Text);
  // The cursor's text reads on its row in any palette (white on the light
  // styles' blue does not).
  Text = Contrasting(Text, Back);
  QPalette P = palette();
  for (QPalette::ColorGroup Group : {QPalette::Active, QPalette::Inactive}) {
    P.setColor(Group, QPalette::Highlight, Back);
    P.setColor(Group, QPalette::HighlightedText, Text);
  }
  setPalette(P);
}

void TListView::RaiseChange() {
  if (OnChange) OnChange();
}

void TListView::keyPressEvent(QKeyEvent* Event) {
  // A key after a slow click is the user's next command, not the rename.
  FEditTimer->stop();
  FEditRow = -1;
  uint16_t Key = VirtualKeyOf(*Event);
  const TShiftState Shift = ShiftStateOf(*Event);
  if (const std::string Typed = TypedText(*Event); !Typed.empty() && OnTyped && OnTyped(Typed, Key)) {
    Event->accept();
    return;
  }
  if (Key != 0 && OnKeyDown) OnKeyDown(Key, Shift);
  if (Key == 0) {
    Event->ignore();
    return;
  }
  // Only the cursor keys are the list's own: the rest belong to the owner,
  // and the view's meanings for them (horizontal scrolling, toggling the
  // selection, edit on F2, search by typing) would act a second time.
  switch (Key) {
    case VK_UP:
    case VK_DOWN:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
      QTableView::keyPressEvent(Event);
      return;
    default:
      Event->accept();
  }
}

static bool MovedWithinTheWindow(Qt::FocusReason Reason) {
  return Reason != Qt::ActiveWindowFocusReason && Reason != Qt::PopupFocusReason;
}

void TListView::focusInEvent(QFocusEvent* Event) {
  QTableView::focusInEvent(Event);
  // A screen reader is told the list took the focus after this event; the
  // cursor row is then where the user stands, as when the cursor moves.
  QMetaObject::invokeMethod(this, [this] { AnnounceCurrentRow(); }, Qt::QueuedConnection);
  if (MovedWithinTheWindow(Event->reason()) && OnEnter) OnEnter();
}

void TListView::focusOutEvent(QFocusEvent* Event) {
  FEditTimer->stop();
  FEditRow = -1;
  QTableView::focusOutEvent(Event);
  if (MovedWithinTheWindow(Event->reason()) && OnExit) OnExit();
}

// The menu key also comes as a key, which the owner has acted on; the
// event would otherwise travel up to the window.
void TListView::contextMenuEvent(QContextMenuEvent* Event) {
  if (Event->reason() == QContextMenuEvent::Keyboard) Event->accept();
  else QTableView::contextMenuEvent(Event);
}

void TListView::CursorPoint(int& X, int& Y) const {
  const QModelIndex Current = currentIndex();
  const QRect Rect = Current.isValid() ? visualRect(Current) : QRect();
  // A row scrolled out of sight gives the nearest edge of the rows.
  const int Bottom = std::clamp(Rect.isValid() ? Rect.bottom() : 0, 0, viewport()->height());
  const QPoint At = viewport()->mapTo(this, QPoint(Rect.isValid() ? Rect.left() : 0, Bottom));
  X = At.x();
  Y = At.y();
}

void TListView::mousePressEvent(QMouseEvent* Event) {
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  QTableView::mousePressEvent(Event);
}

void TListView::AnnounceCurrentRow() {
  if (!QAccessible::isActive() || !hasFocus() || !currentIndex().isValid()) return;
  QAccessibleInterface* List = QAccessible::queryAccessibleInterface(this);
  QAccessibleTableInterface* Table = List ? List->tableInterface() : nullptr;
  QAccessibleInterface* Cell = Table ? Table->cellAt(currentIndex().row(), 0) : nullptr;
  if (!Cell) return;
  QAccessibleEvent Focus(this, QAccessible::Focus);
  Focus.setChild(List->indexOfChild(Cell));
  QAccessible::updateAccessibility(&Focus);
}

void TListView::mouseDoubleClickEvent(QMouseEvent* Event) {
  FEditTimer->stop();
  FEditRow = -1;
  QTableView::mouseDoubleClickEvent(Event);
  if (Event->button() == Qt::LeftButton && OnDblClick) OnDblClick();
}

bool TListView::edit(const QModelIndex& Index, EditTrigger Trigger, QEvent* Event) {
  (void)Event;
  if (Trigger == QAbstractItemView::NoEditTriggers) {
    // A mouse press asks first, before the press changes the selection.
    if (Event && Event->type() == QEvent::MouseButtonPress)
      FPressedSelectedRow = Index.isValid() && selectionModel()->isRowSelected(Index.row(), QModelIndex())
                                ? Index.row()
                                : -1;
    return false;
  }
  if (!Index.isValid()) return false;
  if (Trigger == QAbstractItemView::SelectedClicked) {
    if (Index.row() != FPressedSelectedRow) return false;
    FPressedSelectedRow = -1;
    FEditRow = Index.row();
    FEditTimer->start(QApplication::doubleClickInterval());
    return false;
  }
  if (Trigger == QAbstractItemView::EditKeyPressed || Trigger == QAbstractItemView::AllEditTriggers) {
    if (OnEditing) {
      bool Allow = false;
      OnEditing(Index.row(), Allow);
    }
    return true;
  }
  return false;
}

// A screen reader's child of a cell: the header's cells come first.
static int AccessibleChild(const QModelIndex& Index) {
  return (Index.row() + 1) * Index.model()->columnCount() + Index.column();
}

void TListView::currentChanged(const QModelIndex& Current, const QModelIndex& Previous) {
  QAbstractItemView::currentChanged(Current, Previous);
  for (const QModelIndex& I : {Previous, Current})
    if (I.isValid()) viewport()->update(QRect(0, visualRect(I).top(), viewport()->width(), visualRect(I).height()));
  // The table tells a screen reader that its current row has the focus
  // even when the view has not: the inactive panel's cursor, moved by an
  // update from the disk, would be read as where the user stands.
  if (hasFocus() && QAccessible::isActive() && Current.isValid()) {
    QAccessibleEvent Focus(this, QAccessible::Focus);
    Focus.setChild(AccessibleChild(Current));
    QAccessible::updateAccessibility(&Focus);
  }
  RaiseChange();
}

void TListView::selectionChanged(const QItemSelection& SelectedItems, const QItemSelection& Deselected) {
  QAbstractItemView::selectionChanged(SelectedItems, Deselected);
  if (QAccessible::isActive()) {
    const std::pair<const QItemSelection*, QAccessible::Event> Changes[] = {
        {&SelectedItems, QAccessible::SelectionAdd}, {&Deselected, QAccessible::SelectionRemove}};
    for (const auto& [Items, Kind] : Changes) {
      const QModelIndex First = Items->isEmpty() ? QModelIndex() : QModelIndex(Items->first().topLeft());
      if (!First.isValid()) continue;
      QAccessibleEvent Event(this, Kind);
      Event.setChild(AccessibleChild(First));
      QAccessible::updateAccessibility(&Event);
    }
  }
  RaiseChange();
}

// Every row as tall as the tallest cell of row 0. Taken before the rows are announced, from row 0 of the new
// listing, so that the header's sections are made at that height and not
// resized one by one.
void TListView::FitRowHeight(int Rows) {
  if (Rows <= 0 || !OnGetRow) return;
  FProbe->SetRowCount(1);
  QStyleOptionViewItem Option;
  initViewItemOption(&Option);
  Option.rect.setWidth(-1);
  int Height = 0;
  for (int C = 0; C < FProbe->columnCount(); ++C)
    Height = std::max(Height, FDelegate->sizeHint(Option, FProbe->index(0, C)).height());
  FProbe->SetRowCount(0);
  QHeaderView* Sections = verticalHeader();
  if (Height <= 0 || Height == Sections->defaultSectionSize()) return;
  {
    // Each section's resize is one signal, and each would queue its row.
    const QSignalBlocker Quiet(Sections);
    Sections->setDefaultSectionSize(Height);
  }
  updateGeometries();
  viewport()->update();
}

int TListView::RowHeight() const { return verticalHeader()->defaultSectionSize(); }

void TListView::UpdateRow(int Row) {
  if (Row < 0 || Row >= RowCount()) return;
  viewport()->update(QRect(0, rowViewportPosition(Row), viewport()->width(), RowHeight()));
}

// A change of row 0 may change every row's height.
void TListView::dataChanged(const QModelIndex& TopLeft, const QModelIndex& BottomRight, const QList<int>& Roles) {
  if (TopLeft.isValid() && TopLeft.row() == 0) FitRowHeight(RowCount());
  QTableView::dataChanged(TopLeft, BottomRight, Roles);
}

void TListView::changeEvent(QEvent* Event) {
  QTableView::changeEvent(Event);
  if (Event->type() == QEvent::FontChange || Event->type() == QEvent::StyleChange) FitRowHeight(RowCount());
}

// The scroll position is the top row, whole, also at the end of the rows,
// where the table would show the last row whole at the bottom instead and
// cut the top row. True when the rows moved.
bool TListView::KeepTopRow() {
  if (verticalScrollMode() != ScrollPerItem) return false;
  QHeaderView* Rows = verticalHeader();
  const int Top = verticalScrollBar()->value();
  const int Offset = Top > 0 && Top < Rows->count() ? Rows->sectionPosition(Top) : 0;
  if (Rows->offset() == Offset) return false;
  Rows->setOffset(Offset);
  return true;
}

void TListView::scrollContentsBy(int Dx, int Dy) {
  QTableView::scrollContentsBy(Dx, Dy);
  if (Dy != 0 && KeepTopRow()) viewport()->update();
}

void TListView::updateGeometries() {
  QTableView::updateGeometries();
  if (KeepTopRow()) viewport()->update();
}

void TListView::doItemsLayout() {
  QTableView::doItemsLayout();
  if (KeepTopRow()) viewport()->update();
}

// The focus is drawn as one frame around the cursor row, over its cells.
void TListView::paintEvent(QPaintEvent* Event) {
  QTableView::paintEvent(Event);
  const QModelIndex Current = currentIndex();
  if (!hasFocus() || !Current.isValid()) return;
  QStyleOptionViewItem Option;
  initViewItemOption(&Option);
  QStyleOptionFocusRect Frame;
  Frame.QStyleOption::operator=(Option);
  Frame.state |= QStyle::State_KeyboardFocusChange;
  const QPalette::ColorGroup Group = Option.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
  const bool Selected = selectionModel()->isRowSelected(Current.row(), QModelIndex());
  Frame.backgroundColor = Option.palette.color(Group, Selected ? QPalette::Highlight : QPalette::Window);
  const QHeaderView* Header = header();
  const QRect Row(-Header->offset(), rowViewportPosition(Current.row()), Header->length(), RowHeight());
  if (!Row.intersects(Event->rect())) return;
  Frame.rect = QStyle::visualRect(layoutDirection(), viewport()->rect(), Row);
  QPainter Painter(viewport());
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &Frame, &Painter);
}

// The pointer is over a row, not a cell.
bool TListView::viewportEvent(QEvent* Event) {
  switch (Event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave: {
      const int Row = Event->type() == QEvent::HoverLeave
                          ? -1
                          : rowAt(static_cast<QHoverEvent*>(Event)->position().toPoint().y());
      if (Row != FDelegate->HoverRow) {
        UpdateRow(FDelegate->HoverRow);
        FDelegate->HoverRow = Row;
        UpdateRow(Row);
      }
      break;
    }
    case QEvent::Leave:
      UpdateRow(std::exchange(FDelegate->HoverRow, -1));
      break;
    default:
      break;
  }
  return QTableView::viewportEvent(Event);
}

// A row out of view comes to the top from above, to the bottom from below;
// and the row's column into view sideways.
void TListView::scrollTo(const QModelIndex& Index, ScrollHint Hint) {
  const int Height = RowHeight();
  QScrollBar* Bar = verticalScrollBar();
  // Scroll bars not yet fitted to the rows are the table's to fit.
  const int Page = std::max(1, viewport()->height() / Height);
  if (!Index.isValid() || Index.model() != FModel || Bar->pageStep() != Page ||
      Bar->maximum() != std::max(0, RowCount() - Page)) {
    QTableView::scrollTo(Index, Hint);
    return;
  }
  const int Row = Index.row();
  const int Top = Bar->value();
  if (Hint == EnsureVisible && Row >= Top && Row < Top + Bar->pageStep()) {
    // in view already
  } else if (Hint == PositionAtTop || (Hint == EnsureVisible && Row < Top)) {
    Bar->setValue(Row);
  } else {
    const int Room = Hint == PositionAtCenter ? viewport()->height() / 2 + Height - 1 : viewport()->height();
    Bar->setValue(Room > Height ? std::max(-1, Row - Room / Height + 1) : Row);
  }
  const QHeaderView* Header = header();
  const int Width = viewport()->width();
  const int Position = Header->sectionPosition(Index.column());
  const int Cell = Header->sectionSize(Index.column());
  if (Hint == PositionAtCenter) horizontalScrollBar()->setValue(Position - (Width - Cell) / 2);
  else if (Position - Header->offset() < 0 || Cell > Width) horizontalScrollBar()->setValue(Position);
  else if (Position - Header->offset() + Cell > Width) horizontalScrollBar()->setValue(Position - Width + Cell);
}

// A page down goes as many rows as the view shows whole, a page up as many
// as it shows in part.
QModelIndex TListView::moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) {
  const QModelIndex Current = currentIndex();
  if (!Current.isValid()) return QTableView::moveCursor(Action, Modifiers);
  const int Height = RowHeight();
  const int Row = Current.row(), Last = RowCount() - 1, Port = viewport()->height();
  int To;
  switch (Action) {
    case MoveUp:
    case MovePrevious: To = std::max(0, Row - 1); break;
    case MoveDown:
    case MoveNext: To = std::min(Last, Row + 1); break;
    case MovePageUp: To = std::max(0, Row - (Port + Height - 1) / Height); break;
    case MovePageDown: To = std::min(Last, Row + Port / Height); break;
    case MoveHome: To = 0; break;
    case MoveEnd: To = Last; break;
    default: return QTableView::moveCursor(Action, Modifiers);
  }
  return FModel->index(To, Current.column());
}

bool TListView::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::MouseButtonPress && !hasFocus() &&
      (Watched == verticalScrollBar() || Watched == horizontalScrollBar()))
    setFocus(Qt::MouseFocusReason);
  if (Watched == header()->viewport()) {
    if (Event->type() == QEvent::MouseButtonPress) {
      auto* Mouse = static_cast<QMouseEvent*>(Event);
      if (Mouse->button() == Qt::RightButton) {
        const int Column = header()->logicalIndexAt(Mouse->position().toPoint());
        if (Column >= 0 && OnColumnRightClick) OnColumnRightClick(Column);
        return true;
      }
    } else if (Event->type() == QEvent::MouseButtonRelease) {
      // A border dragged below a column's minimum springs back when let go.
      QTimer::singleShot(0, this, [this] {
        for (int C = 0; C < ColumnCount(); ++C)
          if (header()->sectionSize(C) < FMinWidths[C]) header()->resizeSection(C, FMinWidths[C]);
      });
    }
  }
  return QTableView::eventFilter(Watched, Event);
}
