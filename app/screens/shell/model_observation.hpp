#pragma once
// Screens follow the model's published fields through its observers. A screen is often shorter-lived
// than the model (a step view is made afresh on every step), so each observation is tied to a widget:
// it falls silent once that widget is gone, and the field drops it at its next change.

#include <QObject>
#include <QPointer>

#include <utility>

#include "model/app_model.hpp"
#include "model/published.hpp"

namespace norvale::app {

template <class T, class OnChange>
void observeWhileAlive(Published<T>& field, QObject* owner, OnChange onChange) {
    const QPointer<QObject> guard(owner);
    field.observe([onChange = std::move(onChange)](const T& value) { onChange(value); },
                  [guard] { return !guard.isNull(); });
}

template <class OnChange>
void observeStepWhileAlive(AppModel& model, QObject* owner, OnChange onChange) {
    const QPointer<QObject> guard(owner);
    model.observeSetupStep([onChange = std::move(onChange)](const int& step) { onChange(step); },
                           [guard] { return !guard.isNull(); });
}

}  // namespace norvale::app
