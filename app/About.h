#pragma once
// The about box: name, version, description, a picture and two links.

#include "platform/OnFirstUse.h"

#include <QDialog>
#include <string>

class TLabel;
class TMemo;
class TButton;
class QFrame;
class QLabel;

class TfmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TfmAbout(QWidget* Parent = nullptr);
  TLabel* lbTitle;
  TLabel* lbVersionInfo;
  TMemo* memAbout;
  QFrame* bvlPhoto;
  QLabel* imgPhoto;
  TLabel* lbSite;
  TLabel* lbemail;
  TButton* bbOk;

  // The link targets: settings of the box, shown in the captions.
  void SetLinks(const std::string& Site, const std::string& Mail);
  const std::string& SiteTarget() const { return FSite; }
  const std::string& MailTarget() const { return FMail; }

  void bbOkClick();
  void lbSiteClick();
  void lbemailClick();

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  std::string FSite;   // the hint texts: what a click opens
  std::string FMail;
};

extern TOnFirstUse<TfmAbout> fmAbout;

// Neutral defaults for the two links.
inline constexpr const char* cAboutSite = "https://www.example.org/";
inline constexpr const char* cAboutMail = "mc@example.org";
