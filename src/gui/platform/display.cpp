/*
 * Turns catalogue messages and stored paths into display text, and sets column widths for tree
 * lists. The QTreeWidget overload of fitColumns measures the rows present at the call, so new rows
 * need another call. The QTreeView overload leaves the measuring to the header and adds one
 * HeaderRefresher per view, which repeated calls reuse.
 */
#include "gui/platform/display.h"

#include <QEvent>
#include <QHeaderView>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>

namespace quindrell::gui {

QString dtq(common::MessageId id) {
    const std::string_view text = common::DT(id);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string displayPath(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

QString fileNamePart(std::string_view name) {
    // Only "/" separates: "docs/a.txt" gives "a.txt", "docs/" gives an empty name, and a name
    // without "/" comes back whole.
    const std::size_t slash = name.rfind('/');
    return QString::fromStdString(std::string(slash == std::string_view::npos ? name : name.substr(slash + 1)));
}

void fitColumns(QTreeWidget* list, int stretch, std::initializer_list<int> elided) {
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    if (elided.size() > 0) {
        list->setTextElideMode(Qt::ElideMiddle);
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            for (int c : elided)
                if (item->toolTip(c) != item->text(c)) item->setToolTip(c, item->text(c));
        }
    }
    // A shortened column never takes more than a third of the list, so that the others stay whole.
    const int third = std::max(80, list->viewport()->width() / 3);
    for (int c = 0; c < list->columnCount(); ++c) {
        if (c == stretch) continue;
        // Interactive keeps the widths set below; in Stretch or ResizeToContents mode the header
        // would choose them itself.
        header->setSectionResizeMode(c, QHeaderView::Interactive);
        list->resizeColumnToContents(c);
        // With a viewport of 600 the limit is 200: a column of 350 shrinks to 200, or to 230 if
        // its header needs that.
        if (std::find(elided.begin(), elided.end(), c) != elided.end() && list->columnWidth(c) > third)
            list->setColumnWidth(c, std::max(third, header->sectionSizeHint(c)));
    }
    if (stretch >= 0) header->setSectionResizeMode(stretch, QHeaderView::Stretch);
}

namespace {

// Found again by its name: without Q_OBJECT, findChild<HeaderRefresher*> would take any child.
constexpr char kHeaderRefresherName[] = "quindrellHeaderRefresher";

class HeaderRefresher final : public QObject {
public:
    // The view as parent owns the filter, so view_ stays valid, and the direct-child search in
    // fitColumns finds it.
    explicit HeaderRefresher(QTreeView* view) : QObject(view), view_(view) { setObjectName(kHeaderRefresherName); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The last section is inclusive, so a model without columns would give the range 0 to -1.
        if (watched == view_ && event->type() == QEvent::LanguageChange && view_->model() &&
            view_->model()->columnCount() > 0)
            view_->header()->headerDataChanged(Qt::Horizontal, 0, view_->model()->columnCount() - 1);
        return false;
    }

private:
    QTreeView* view_;
};

}  // namespace

void fitColumns(QTreeView* view) {
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the call for all sections, which would overwrite this mode.
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    view->setTextElideMode(Qt::ElideMiddle);
    // The model's captions follow the language without telling the header: the header asks again
    // when the language changes.
    if (!view->findChild<QObject*>(kHeaderRefresherName, Qt::FindDirectChildrenOnly))
        view->installEventFilter(new HeaderRefresher(view));
}

}  // namespace quindrell::gui
