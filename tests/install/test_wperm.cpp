// The authorisation window: its texts, layout and focus, and its password
// checks against the real sudo, as root (sudo asks nothing) and as a user
// who has to give the password.
#include "core/Globals.h"
#include "core/Pictures.h"
#include "core/Platform.h"
#include "install/AuthShell.h"
#include "install/WPerm.h"

#include "QtWait.h"
#include "SudoUsers.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sudotest;

namespace {

class AuthWindow : public RootTest {
protected:
    void SetUp() override
    {
        RootTest::SetUp();
        Globals::Authenticated = false;
        Globals::Passwd.clear();
    }
    void TearDown() override
    {
        WPerm::OnShown = nullptr;
        Globals::Authenticated = false;
        Globals::Passwd.clear();
    }
};

TEST_F(AuthWindow, TextsLayoutAndFocus)
{
    bool shown = false;
    WPerm::OnShown = [&](WPerm &w) {
        shown = true;
        EXPECT_EQ(w.windowTitle(), "Authenticate");
        EXPECT_EQ(w.size(), QSize(424, 227));
        EXPECT_EQ(w.minimumSize(), w.maximumSize());
        EXPECT_TRUE(w.windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(w.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(w.windowModality(), Qt::ApplicationModal);
        const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_EQ(w.pos(), QPoint((avail.width() - 424) / 2, (avail.height() - 227) / 3 + 22));

        EXPECT_EQ(w.StaticText3()->text(),
                  "Marlox® Dravio™ wants to Install helper apps in " + Platform::ToolFolder() + ".");
        EXPECT_EQ(w.Label1()->text(), "Enter your password to allow this.");
        EXPECT_EQ(w.StaticText1()->text(), "Name:");
        EXPECT_EQ(w.StaticText2()->text(), "Password:");
        for (QLabel *bold : {w.StaticText1(), w.StaticText2(), w.StaticText3()}) {
            EXPECT_TRUE(bold->font().bold());
            EXPECT_EQ(bold->font().pointSize(), 12);
        }
        EXPECT_FALSE(w.Label1()->font().bold());
        EXPECT_TRUE(w.StaticText1()->alignment() & Qt::AlignRight);
        EXPECT_TRUE(w.StaticText2()->alignment() & Qt::AlignRight);
        EXPECT_EQ(w.pbRefuse()->text(), "Refuse");
        EXPECT_EQ(w.pbAuthorize()->text(), "Allow");
        EXPECT_TRUE(w.pbAuthorize()->isDefault());
        EXPECT_FALSE(w.pbRefuse()->isDefault());
        EXPECT_EQ(w.efpasswd()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(w.efpasswd()->text(), "");
        EXPECT_EQ(w.efauthuser()->text(), "root");
        EXPECT_FALSE(w.efauthuser()->hasSelectedText());
        // Tab from the name field reaches the password field next.
        QWidget *next = w.efauthuser()->nextInFocusChain();
        while (next != w.efauthuser() && !(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        EXPECT_EQ(next, w.efpasswd());
        EXPECT_EQ(w.Counter, 0);

        // Arrangement: padlock top left, texts to its right, fields below,
        // Refuse then Allow at the bottom right.
        const auto at = [&](QWidget *c) { return c->mapTo(&w, QPoint(0, 0)); };
        EXPECT_EQ(w.Canvas1()->size(), QSize(64, 64));
        EXPECT_LT(at(w.Canvas1()).x(), at(w.StaticText3()).x());
        EXPECT_LT(at(w.StaticText3()).y(), at(w.Label1()).y());
        EXPECT_LT(at(w.Label1()).y(), at(w.efauthuser()).y());
        EXPECT_LT(at(w.efauthuser()).y(), at(w.efpasswd()).y());
        EXPECT_LT(at(w.StaticText2()).x(), at(w.efpasswd()).x());
        EXPECT_LT(at(w.efpasswd()).y(), at(w.pbAuthorize()).y());
        EXPECT_LT(at(w.pbRefuse()).x(), at(w.pbAuthorize()).x());

        // The badge over the lower right quarter of the padlock.
        const QImage canvas = w.Canvas1()->grab().toImage();
        const QImage badge = Pictures::Get("ingest32x32").toImage();
        ASSERT_EQ(badge.size(), QSize(32, 32));
        EXPECT_EQ(canvas.pixel(48, 48), badge.pixel(16, 16));

        // The focus timer: once, 100 ms after opening, to the password field.
        EXPECT_EQ(w.tmFixFocus()->interval(), 100);
        EXPECT_TRUE(w.tmFixFocus()->isSingleShot());
        w.efauthuser()->setFocus();
        w.efauthuser()->selectAll();
        EXPECT_TRUE(waitFor([&] { return !w.tmFixFocus()->isActive(); }));
        EXPECT_EQ(w.focusWidget(), w.efpasswd());
        EXPECT_FALSE(w.efauthuser()->hasSelectedText());
        w.close();
    };
    WPerm::Get()->ShowModal();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(WPerm::Exists());
}

TEST_F(AuthWindow, EscapeIsNoAnswer)
{
    // No cancel button: Escape leaves the window open, also as it comes from
    // the keypad or with a second keyboard layout on; Refuse still ends it.
    bool stayed = false;
    WPerm::OnShown = [&](WPerm &w) {
        for (const Qt::KeyboardModifiers flags : {Qt::KeyboardModifiers(Qt::NoModifier),
                                                   Qt::KeyboardModifiers(Qt::KeypadModifier),
                                                   Qt::KeyboardModifiers(Qt::GroupSwitchModifier)})
            for (QWidget *target : {static_cast<QWidget *>(w.efpasswd()), static_cast<QWidget *>(&w)}) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, flags);
                QApplication::sendEvent(target, &press);
            }
        QCoreApplication::processEvents();
        stayed = w.isVisible() && WPerm::Exists();
        w.pbRefuse()->click();
    };
    WPerm::Get()->ShowModal();
    EXPECT_TRUE(stayed);
    EXPECT_FALSE(Globals::Authenticated);
}

TEST_F(AuthWindow, ReturnInThePasswordFieldAllows)
{
    bool closedByKey = false;
    WPerm::OnShown = [&](WPerm &w) {
        w.efpasswd()->setText("typed");
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(w.efpasswd(), &press);
        closedByKey = !w.isVisible();
        if (w.isVisible())
            w.close();
    };
    WPerm::Get()->ShowModal();
    EXPECT_TRUE(closedByKey);
    EXPECT_TRUE(Globals::Authenticated);
    EXPECT_EQ(Globals::Passwd, "typed");
}

// The name shown is the account's, whatever USER says.
TEST_F(AuthWindow, TheNameIsTheAccountsOwn)
{
    const QByteArray user = qgetenv("USER");
    qputenv("USER", "someone-else");
    QString shown;
    WPerm::OnShown = [&](WPerm &w) {
        shown = w.efauthuser()->text();
        w.close();
    };
    WPerm::Get()->ShowModal();
    qputenv("USER", user);
    EXPECT_EQ(shown, QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name));
}

// Refuse and Allow do nothing while the password is being checked: the
// window waits for the check's answer, and sudo is asked once.  The
// stand-in for sudo wants a password (the opening check fails), notes each
// check and ends it only once the test has pressed Refuse and Allow during
// it.
TEST_F(AuthWindow, RefuseAndAllowWaitForThePasswordCheck)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString go = dir.filePath("go"), checks = dir.filePath("checks");
    ASSERT_EQ(::mkfifo(QFile::encodeName(go).constData(), 0600), 0);
    // Open for reading and writing: the stand-in's read finds what was
    // written whenever it comes.
    const int release = ::open(QFile::encodeName(go).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(release, 0);
    ASSERT_TRUE(writeFile(dir.filePath("sudo"),
                          "#!/bin/sh\n[ \"$1\" = -n ] && exit 1\necho check >> '" + checks.toUtf8()
                              + "'\nread -r line < '" + go.toUtf8() + "'\n",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString sudo = Globals::SudoProgram;
    Globals::SudoProgram = dir.filePath("sudo");
    bool checking = false, stillOpen = false;
    WPerm::OnShown = [&](WPerm &w) {
        w.efpasswd()->setText("typed");
        QTimer::singleShot(0, &w, [&] {
            checking = w.Checking();
            // Enough for a second check too, should one be made.
            EXPECT_EQ(::write(release, "go\ngo\n", 6), 6);
            w.pbRefuse_Action();
            w.pbAuthorize_Action();
            stillOpen = w.isVisible();
        });
        w.pbAuthorize()->click();
    };
    WPerm::Get()->ShowModal();
    Globals::SudoProgram = sudo;
    ::close(release);
    EXPECT_TRUE(checking);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(Globals::Authenticated);
    EXPECT_EQ(Globals::Passwd, "typed");
    QFile noted(checks);
    ASSERT_TRUE(noted.open(QIODevice::ReadOnly));
    EXPECT_EQ(noted.readAll(), "check\n");
}

// Without anything driving it (as in the application), the window stays
// open until the user answers.
TEST_F(AuthWindow, WithNothingDrivingItTheWindowWaitsForTheUser)
{
    bool open = false;
    QTimer::singleShot(0, [&] {
        open = WPerm::Exists() && WPerm::Get()->isVisible();
        WPerm::Get()->pbRefuse()->click();
    });
    WPerm::Get()->ShowModal();
    EXPECT_TRUE(open);
    EXPECT_FALSE(Globals::Authenticated);
    EXPECT_FALSE(WPerm::Exists());
}

TEST_F(AuthWindow, TheCloseButtonKeepsTheOpeningCheckAndRefuseClearsIt)
{
    // Root: sudo runs a command without asking, so the opening check passes;
    // the window still waits for the user.
    WPerm::OnShown = [](WPerm &w) {
        EXPECT_TRUE(Globals::Authenticated);
        EXPECT_TRUE(w.isVisible());
        w.close();
    };
    WPerm::Get()->ShowModal();
    EXPECT_TRUE(Globals::Authenticated);

    WPerm::OnShown = [](WPerm &w) { w.pbRefuse()->click(); };
    WPerm::Get()->ShowModal();
    EXPECT_FALSE(Globals::Authenticated);
}

TEST_F(AuthWindow, AllowSucceedsWhateverTheFieldHoldsWhenSudoAsksNothing)
{
    WPerm::OnShown = [](WPerm &w) {
        w.efpasswd()->setText("anything at all");
        w.pbAuthorize()->click();
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(w.Counter, 0);
    };
    WPerm::Get()->ShowModal();
    EXPECT_TRUE(Globals::Authenticated);
    EXPECT_EQ(Globals::Passwd, "anything at all");
}

// As a user whose sudo wants the password: each line of the probe's output
// (see install_probe.cpp).
using AuthWindowAsUser = SudoTest;

TEST_F(AuthWindowAsUser, ChecksThePasswordWithSudo)
{
    const QString sorry = "dialog Sorry, you entered an invalid name or password|Please try again\n";
    const QString wrong = "allow authenticated=0 open=1 counter=%1 selected=1 exact=1\n";
    QString noBackslashes = kPassword;
    noBackslashes.remove('\\');
    const struct {
        const char *name;
        bool admin;
        QStringList typed;
        const char *then;
        QString expected;
    } cases[] = {
        {"right", true, {kPassword}, "close",
         "opening 0\nallow authenticated=1 open=0 counter=0 selected=0 exact=1\nfinal authenticated=1\n"},
        {"wrong, then right", true, {"wrong", kPassword}, "close",
         "opening 0\n" + sorry + wrong.arg(1)
             + "allow authenticated=1 open=0 counter=1 selected=0 exact=1\nfinal authenticated=1\n"},
        {"backslashes left out", true, {noBackslashes}, "close",
         "opening 0\n" + sorry + wrong.arg(1) + "final authenticated=0\n"},
        {"three wrong, then right", true, {"a", "b c", "d\\e", kPassword}, "close",
         "opening 0\n" + sorry + wrong.arg(1) + sorry + wrong.arg(2) + sorry + wrong.arg(3)
             + "allow authenticated=0 open=0 counter=3 selected=0 exact=1\nfinal authenticated=0\n"},
        {"empty", true, {""}, "close",
         "opening 0\n" + sorry + "allow authenticated=0 open=1 counter=1 selected=0 exact=1\nfinal authenticated=0\n"},
        {"refuse after a failure", true, {"wrong"}, "refuse",
         "opening 0\n" + sorry + wrong.arg(1) + "final authenticated=0\n"},
        {"closed at once", true, {}, "close", "opening 0\nfinal authenticated=0\n"},
        {"no sudo rights", false, {kPassword}, "close",
         "opening 0\n" + sorry + wrong.arg(1) + "final authenticated=0\n"},
    };
    const QString probe = givenToAccounts({INSTALL_PROBE}) + "/install_probe";
    for (const auto &c : cases) {
        const User &user = c.admin ? admin : plain;
        const QString log = user.home + "/probe.log";
        const QByteArray input = c.typed.isEmpty() ? QByteArray() : (c.typed.join('\n') + '\n').toUtf8();
        const Outcome r = runAs(&user, probe, {"wperm", log, c.then}, input);
        EXPECT_EQ(r.exitCode, 0) << c.name;
        EXPECT_EQ(r.out.toStdString(), c.expected.toStdString()) << c.name;
        EXPECT_EQ(r.leakIn, "") << c.name;
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_FALSE(f.readAll().contains(kPassword.toUtf8())) << c.name;
    }
}

}  // namespace
