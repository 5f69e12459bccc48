#include "ui/dialogs/wRestoreSummary.h"

#include "core/Globals.h"
#include "ui/dialogs/Appearance.h"
#include "ui/dialogs/WholeText.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>

namespace {

QPointer<wRestoreSummary> g_instance;

constexpr int kRowHeight = 24;
// Fixed widths of columns 1 to 6; column 0 takes the rest of the list.
constexpr int kWidths[7] = {0, 285, 90, 80, 110, 40, 40};
// Margins of the list inside the sheet; the list keeps them at every size.
constexpr int kListLeft = 20, kListTop = 40, kListRight = 20, kListBottom = 50;

// Paints each cell's background through the sheet's handler, then the cell
// itself (with the selection highlight over the stripe).
class StripeDelegate : public QStyledItemDelegate {
public:
    StripeDelegate(wRestoreSummary *sheet, QObject *parent) : QStyledItemDelegate(parent), sheet_(sheet) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        sheet_->lbSummary_CellBackgroundPaint(*painter, option.rect, index.row(), index.column());
        painter->restore();
        // The keyboard's current row is not marked: only the selection shows.
        QStyleOptionViewItem opt(option);
        opt.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, opt, index);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(kRowHeight);
        return s;
    }

private:
    wRestoreSummary *sheet_;
};

}  // namespace

wRestoreSummary *wRestoreSummary::Get()
{
    if (!g_instance)
        g_instance = new wRestoreSummary();
    return g_instance;
}

bool wRestoreSummary::Exists() { return !g_instance.isNull(); }

QColor wRestoreSummary::RowColour(int row, bool dark)
{
    const bool even = row % 2 == 0;
    if (dark)
        return QColor(QRgb(even ? 0x5E5E5E : 0x212121));
    return QColor(QRgb(even ? 0xD1D7E2 : 0xF0F3F8));
}

wRestoreSummary::wRestoreSummary() : ModalSheet(Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("wRestoreSummary"));
    setWindowTitle(QStringLiteral("Marlox Dravio Summary"));
    setMinimumSize(64, 64);
    resize(918, 328);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("lbSummary"));
    list_->setColumnCount(7);
    list_->setHeaderLabels({"Tape Name", "Files/Folders", "Data Written", "Time", "I/O Perf", "Warn", "Err"});
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setAllColumnsShowFocus(false);
    list_->setSortingEnabled(false);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setItemDelegate(new StripeDelegate(this, list_));
    QHeaderView *header = list_->header();
    header->setStretchLastSection(false);
    header->setSectionsClickable(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c < 7; ++c) {
        header->setSectionResizeMode(c, QHeaderView::Interactive);
        header->resizeSection(c, kWidths[c]);
    }

    label1_ = new QLabel(QStringLiteral("Ingest Operation Summary:"), this);
    label1_->setObjectName(QStringLiteral("Label1"));
    label1_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label1_->setGeometry(20, 12, 250, 20);

    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("PushButton1"));
    close_->setDefault(true);
    close_->setAutoDefault(true);

    count_ = new QLabel(QStringLiteral("00"), this);
    count_->setObjectName(QStringLiteral("lTapeCount"));
    count_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    count_->setGeometry(846, 12, 24, 20);

    label2_ = new QLabel(QStringLiteral("Volumes Read"), this);
    label2_->setObjectName(QStringLiteral("Label2"));
    label2_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label2_->setGeometry(758, 12, 90, 20);

    connect(close_, &QPushButton::clicked, this, [this] { PushButton1_Action(); });

    lbSummary_Open();
    Event_Open();
}

void wRestoreSummary::resizeEvent(QResizeEvent *e)
{
    QDialog::resizeEvent(e);
    // The list follows the sheet on all four sides; the labels keep their
    // places, and Close stays in the bottom right corner below the list.
    list_->setGeometry(kListLeft, kListTop, qMax(0, width() - kListLeft - kListRight),
                       qMax(0, height() - kListTop - kListBottom));
    close_->setGeometry(width() - 20 - 80, height() - 12 - 28, 80, 28);
}

void wRestoreSummary::lbSummary_Open()
{
    if (Globals::g_IngestSource == 1) {
        list_->setHeaderLabels({"Disk", "Files/Folders", "Data Written", "Time", "I/O Perf", "Warn", "Err"});
    }
}

void wRestoreSummary::Event_Open()
{
    // A row that stands for a failure before any volume was read is listed
    // with its reason, and not counted as a volume read.
    qsizetype read = 0;
    for (const Tapes &t : Globals::MyTapes) {
        auto *row = new QTreeWidgetItem(list_);
        row->setText(0, t.tVolName);
        row->setText(1, t.tFileCount);
        row->setText(2, t.tDataRestored);
        row->setText(3, t.tTime);
        row->setText(4, t.tPerf);
        row->setText(5, QString::number(t.tWarnings));
        row->setText(6, QString::number(t.tErrors));
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        row->setTextAlignment(3, Qt::AlignHCenter | Qt::AlignVCenter);
        row->setTextAlignment(4, Qt::AlignHCenter | Qt::AlignVCenter);
        // A name or a reason wider than its column can be read whole.
        row->setToolTip(0, WholeText::Tip(t.tVolName));
        row->setToolTip(1, WholeText::Tip(t.tFileCount));
        if (!t.tNotRead)
            ++read;
    }
    count_->setText(QString::number(read));
}

bool wRestoreSummary::lbSummary_CellBackgroundPaint(QPainter &g, const QRect &cell, int row, int)
{
    g.fillRect(cell, RowColour(row, Appearance::IsDark()));
    return false;
}

void wRestoreSummary::PushButton1_Action() { finish(); }

void wRestoreSummary::ShowModalWithin(QWidget *window)
{
    attachTo(window);
    showAndWait([this] {
        if (OnShown)
            OnShown(*this);
    });
    // The next summary starts from an empty list.
    if (g_instance == this)
        g_instance = nullptr;
}
