#pragma once
// Counts the events of one type that reach the objects it filters.
#include <QEvent>
#include <QObject>

namespace dravio::test {

class EventCounter : public QObject {
public:
    EventCounter(QEvent::Type type, int *count) : type_(type), count_(count) {}
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == type_)
            ++*count_;
        return false;
    }

private:
    QEvent::Type type_;
    int *count_;
};

}  // namespace dravio::test
