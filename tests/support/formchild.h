#pragma once
// A form's element by its object name, for tests that press buttons and read labels as a user would. A name
// the form does not have ends the test at once: a renamed element must not turn checks into no-ops.

#include <QWidget>

template <class T>
T *formChild(QWidget *form, const char *name)
{
    T *widget = form->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no form element %s", name);
    return widget;
}
