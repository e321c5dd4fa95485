/*
 * Builds the modal about box that the main window's menu runs with exec. The constructor lays
 * everything out at fixed pixel positions and wires the clicks, then hands the default link
 * targets to SetLinks, which stores them whole and puts shortened forms in the captions. A click
 * on a link reads the stored target, not the caption, so the two may differ.
 */
#include "app/About.h"

#include "app/Main.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/ImageList.h"
#include "platform/Shell.h"

#include <QKeyEvent>
#include <QPainter>

// constinit rules out start-up code for this object, so no widget can come into being before the
// application object exists. main resets it before it deletes the main window.
constinit TOnFirstUse<TfmAbout> fmAbout;

namespace {

const char* const cDescription =
    "Morvale Commander - небольшая двухпанельная файловая оболочка.\n\n"
    "Каждая панель показывает одну папку одного диска; панели сортируются по любому столбцу.\n\n"
    "Клавиши:\n"
    "Enter - открыть, Backspace - вверх, Ctrl+Backspace - в корень,\n"
    "Insert, пробел - отметить,\n"
    "F2 - переименовать, F3, F4 - правка, Shift+F4 - правка по имени,\n"
    "F5 - копия, F6 - перемещение, F7 - новая папка, F8, Delete - в корзину,\n"
    "Shift+Delete - удаление безвозвратно,\n"
    "Tab - другая панель.";

// The pixmap is allocated in device pixels but drawn in logical ones: at a ratio of 2 it holds 240
// x 320 pixels, while the coordinates below still span 120 x 160. The ratio must therefore be set
// before the painter opens. The 64-wide icon is centred by x = (120 - 64) / 2 = 28.
QPixmap Photo() {
  const qreal Ratio = ScreenPixelRatio();
  QPixmap Picture(QSize(120, 160) * Ratio);
  Picture.setDevicePixelRatio(Ratio);
  Picture.fill(QColor(0, 0, 128));
  QPainter P(&Picture);
  P.drawPixmap(28, 30, ProgramIcon().pixmap(QSize(64, 64), Ratio));
  P.setPen(Qt::white);
  QFont F("MS Sans Serif");
  F.setPixelSize(13);
  F.setBold(true);
  P.setFont(F);
  P.drawText(QRect(0, 104, 120, 40), Qt::AlignCenter, "Morvale\nCommander");
  return Picture;
}

// The strong focus policy lets Tab reach the label, which the constructor's tab order relies on.
void MakeLink(TLabel* Label) {
  SetControlFont(Label, "MS Sans Serif", 11, true);
  QFont F = Label->font();
  F.setUnderline(true);
  Label->setFont(F);
  Label->SetLinkColor();
  Label->setCursor(Qt::PointingHandCursor);
  Label->setFocusPolicy(Qt::StrongFocus);
}

}  // namespace

TfmAbout::TfmAbout(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle("О программе...");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowIcon(ProgramIcon());
  setFixedSize(348, 285);
  SetControlFont(this, "MS Sans Serif", 11);

  bbOk = new TButton("OK", this, TBitBtnKind::Ok);
  bbOk->setGeometry(216, 256, 129, 25);
  bbOk->setDefault(true);
  bbOk->OnClick = [this] { bbOkClick(); };

  lbTitle = new TLabel(this);
  lbTitle->setGeometry(8, 0, 337, 24);
  SetControlFont(lbTitle, "MS Sans Serif", 19, true);
  lbTitle->SetCaption("Morvale Commander v0.95");

  lbVersionInfo = new TLabel(this);
  lbVersionInfo->setGeometry(0, 24, 337, 16);
  SetControlFont(lbVersionInfo, "MS Sans Serif", 13);
  lbVersionInfo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lbVersionInfo->SetCaption("версия 0.95 от 31 марта 2003 г.");

  memAbout = new TMemo(this);
  memAbout->setGeometry(8, 48, 201, 233);
  memAbout->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memAbout->SetText(cDescription);

  bvlPhoto = new QFrame(this);
  bvlPhoto->setGeometry(216, 48, 125, 165);
  bvlPhoto->setFrameShape(QFrame::Box);
  bvlPhoto->setFrameShadow(QFrame::Sunken);
  imgPhoto = new QLabel(this);
  imgPhoto->setGeometry(218, 50, 120, 160);
  imgPhoto->setPixmap(Photo());

  lbSite = new TLabel(this);
  lbSite->setGeometry(215, 216, 96, 13);
  MakeLink(lbSite);
  lbSite->OnClick = [this] { lbSiteClick(); };
  lbemail = new TLabel(this);
  lbemail->setGeometry(215, 232, 133, 13);
  MakeLink(lbemail);
  lbemail->OnClick = [this] { lbemailClick(); };
  // Must follow the creation of both labels, as it writes their captions.
  SetLinks(cAboutSite, cAboutMail);

  setTabOrder(bbOk, memAbout);
  setTabOrder(memAbout, lbSite);
  setTabOrder(lbSite, lbemail);
}

void TfmAbout::SetLinks(const std::string& Site, const std::string& Mail) {
  FSite = Site;
  FMail = Mail;
  // The label is narrow: it shows the address without its scheme.
  std::string Shown = Site;
  for (const char* Scheme : {"https://", "http://"})
    if (Shown.rfind(Scheme, 0) == 0) Shown.erase(0, std::string(Scheme).size());
  // A target that is only a scheme leaves an empty text here, on which back() would be undefined.
  if (!Shown.empty() && Shown.back() == '/') Shown.pop_back();
  lbSite->SetCaption(Shown);
  lbemail->SetCaption("e-mail: " + Mail);
}

void TfmAbout::bbOkClick() { accept(); }

void TfmAbout::lbSiteClick() { ShellExecuteA(this, "open", FSite, "", "", SW_SHOWNORMAL); }

void TfmAbout::lbemailClick() { ShellExecuteA(this, "open", "mailto:" + FMail, "", "", SW_SHOWNORMAL); }

// Esc does not close the box: it has no cancel button.
void TfmAbout::keyPressEvent(QKeyEvent* Event) {
  // QDialog's own handler would reject the dialog on this key.
  if (Event->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(Event);
}

// Runs on every show, so a reused box is centred again and starts with OK focused, wherever the
// focus was left.
void TfmAbout::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  CenterOnScreen(this);
  bbOk->setFocus();
}
