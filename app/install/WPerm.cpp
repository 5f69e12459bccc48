/*
 * A modal password window gathers the user's password before privileged tool installation and
 * leaves its answer in Globals::Authenticated and Globals::Passwd. Get builds one shared instance
 * on demand. ShowModal shows it, runs the opening sudo check in Event_Open, calls OnShown, then
 * enters the event loop unless the window has already finished. Afterwards it clears the password
 * and schedules the instance for deletion, so the next Get builds a fresh one. Allow checks the
 * password with sudo and counts failures; Refuse, the close button and the failure limit all end
 * the window through finish, and checking_ holds every exit off while a check runs.
 */
#include "install/WPerm.h"

#include "core/App.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Pictures.h"
#include "core/Platform.h"
#include "install/AuthShell.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

namespace {

// A QPointer becomes null once the window is destroyed, so Get and Exists treat a deleted window
// as absent.
QPointer<WPerm> g_instance;

// The picture canvas: the padlock as its backdrop, the window paints over it.
class Canvas : public QWidget {
public:
    Canvas(WPerm *owner, QWidget *parent) : QWidget(parent), owner_(owner)
    {
        setFixedSize(64, 64);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    // The padlock fills the 64×64 canvas, and the owner then draws its 32×32 picture at (32,32),
    // over the bottom-right quarter.
    void paintEvent(QPaintEvent *) override
    {
        QPainter g(this);
        g.drawPixmap(0, 0, Pictures::Get(QStringLiteral("SecurityMain64")));
        owner_->Canvas1_Paint(g);
    }

private:
    WPerm *owner_;
};

QLabel *boldLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSize(12);
    l->setFont(f);
    return l;
}

// Takes the name from the password database for the real user id, and falls back to $USER only
// when there is no entry.
QString loginName()
{
    if (const passwd *pw = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

}  // namespace

WPerm *WPerm::Get()
{
    if (!g_instance)
        g_instance = new WPerm();
    return g_instance;
}

bool WPerm::Exists() { return !g_instance.isNull(); }

// These flags leave only the title and the close button, with no minimise or maximise.
WPerm::WPerm()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Authenticate"));
    setFixedSize(424, 227);
    setSizeGripEnabled(false);
    setWindowModality(Qt::ApplicationModal);

    canvas_ = new Canvas(this, this);
    staticText3_ = boldLabel(QStringLiteral("Marlox® Dravio™ wants to Install helper apps in ") + Platform::ToolFolder()
                                 + QStringLiteral("."),
                             this);
    staticText3_->setWordWrap(true);
    label1_ = new QLabel(QStringLiteral("Enter your password to allow this."), this);
    staticText1_ = boldLabel(QStringLiteral("Name:"), this);
    staticText1_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    authuser_ = new QLineEdit(this);
    staticText2_ = boldLabel(QStringLiteral("Password:"), this);
    staticText2_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    passwd_ = new QLineEdit(this);
    passwd_->setEchoMode(QLineEdit::Password);
    refuse_ = new QPushButton(QStringLiteral("Refuse"), this);
    refuse_->setAutoDefault(false);
    refuse_->setDefault(false);
    authorize_ = new QPushButton(QStringLiteral("Allow"), this);
    // Allow is the default button, so Return presses it.
    authorize_->setAutoDefault(true);
    authorize_->setDefault(true);
    // A single shot 100 ms after opening, which moves focus to the password field once the window
    // is up.
    fixFocus_ = new QTimer(this);
    fixFocus_->setInterval(100);
    fixFocus_->setSingleShot(true);

    setTabOrder(authuser_, passwd_);

    auto *texts = new QVBoxLayout;
    texts->addWidget(staticText3_);
    texts->addWidget(label1_);
    auto *top = new QHBoxLayout;
    top->addWidget(canvas_, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto *fields = new QGridLayout;
    fields->addWidget(staticText1_, 0, 0);
    fields->addWidget(authuser_, 0, 1);
    fields->addWidget(staticText2_, 1, 0);
    fields->addWidget(passwd_, 1, 1);
    fields->setColumnStretch(1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(refuse_);
    buttons->addWidget(authorize_);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(fields);
    layout->addStretch(1);
    layout->addLayout(buttons);

    connect(authorize_, &QPushButton::clicked, this, [this] { pbAuthorize_Action(); });
    connect(refuse_, &QPushButton::clicked, this, [this] { pbRefuse_Action(); });
    connect(fixFocus_, &QTimer::timeout, this, [this] { tmFixFocus_Action(); });

    // Placement: centred across, a third of the free height down plus 22.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        // For example, an available height of 1080 gives (1080−227)/3+22 = 306.3, so y is 306. A
        // width of 1920 gives x = (1920−424)/2 = 748.
        const int y = static_cast<int>((avail.height() - double(height())) / 3.0 + 22.0);
        const int x = static_cast<int>((avail.width() - double(width())) / 2.0);
        move(x, y);
    }
    Counter = 0;
    if (authuser_->text().isEmpty())
        authuser_->setText(loginName());
    authuser_->deselect();
    passwd_->setFocus();
}

void WPerm::ShowModal()
{
    // Cleared here so that a finish during Event_Open or OnShown skips exec entirely.
    finished_ = false;
    show();
    Event_Open();
    if (OnShown && !finished_)
        OnShown(*this);
    if (!finished_)
        exec();
    // Discard this instance: the next opening starts anew.
    passwd_->clear();
    // Cleared only if this window is still the shared one, so that a newer instance is not
    // dropped.
    if (g_instance == this)
        g_instance = nullptr;
    hide();
    deleteLater();
}

void WPerm::Event_Open()
{
    // A password is never put on a command line: the opening check asks
    // only whether sudo would run a command without one.
    Globals::Authenticated = Globals::SudoWithoutPassword();
    // Starts the focus timer.
    fixFocus_->start();
}

void WPerm::tmFixFocus_Action()
{
    authuser_->deselect();
    passwd_->setFocus();
    passwd_->update();
}

void WPerm::Canvas1_Paint(QPainter &g)
{
    g.drawPixmap(32, 32, Pictures::Get(QStringLiteral("ingest32x32")));
}

void WPerm::pbAuthorize_Action()
{
    if (checking_)
        return;
    Globals::Authenticated = false;
    // The password is stored in Globals before it is checked, whatever the outcome.
    Globals::Passwd = passwd_->text();
    // The check runs synchronously. checking_ and the disabled buttons make Allow, Refuse and
    // closing ignored until it returns.
    checking_ = true;
    authorize_->setEnabled(false);
    refuse_->setEnabled(false);
    const bool accepted = Globals::SudoCheckPassword(Globals::Passwd);
    checking_ = false;
    authorize_->setEnabled(true);
    refuse_->setEnabled(true);

    // After three refused passwords (Counter is 3), the next press ends the window before the
    // result is looked at, so Authenticated stays false.
    if (Counter >= 3) {
        finish();
        return;
    }
    if (accepted) {
        Globals::Authenticated = true;
        finish();
        return;
    }
    Dialogs::MessageDialog dlg;
    dlg.Message = QStringLiteral("Sorry, you entered an invalid name or password");
    dlg.Explanation = QStringLiteral("Please try again");
    ++Counter;
    QApplication::beep();
    Dialogs::Show(dlg, this);
    // Selects the whole password so that typing replaces it.
    passwd_->setSelection(0, int(passwd_->text().size()));
}

void WPerm::pbRefuse_Action()
{
    if (checking_)
        return;
    Globals::Authenticated = false;
    finish();
}

// Always ends with Rejected; callers learn the outcome from Globals::Authenticated, not from the
// dialog's result code.
void WPerm::finish()
{
    finished_ = true;
    done(QDialog::Rejected);
}

void WPerm::keyPressEvent(QKeyEvent *e)
{
    // The window has no cancel button, so Escape is no answer: only Refuse,
    // Allow and the close button end it, whatever flags the key comes with
    // (from the keypad, with a second keyboard layout on).
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void WPerm::reject()
{
    // The close button: closes, Authenticated as it stands.
    if (!checking_)
        finish();
}

// A close request during a check is ignored rather than ending the window mid-check.
void WPerm::closeEvent(QCloseEvent *e)
{
    if (checking_)
        e->ignore();
    else
        QDialog::closeEvent(e);
}
