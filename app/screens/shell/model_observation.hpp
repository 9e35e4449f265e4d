#pragma once
// Screens follow the model's published fields through its observers, which the model keeps for its
// whole life. A screen is often shorter-lived (a step view is made afresh on every step), so each
// observation is tied to a widget and falls silent once that widget is gone.

#include <QObject>
#include <QPointer>

#include <utility>

#include "model/app_model.hpp"
#include "model/published.hpp"

namespace norvale::app {

template <class T, class OnChange>
void observeWhileAlive(Published<T>& field, QObject* owner, OnChange onChange) {
    field.observe([guard = QPointer<QObject>(owner), onChange = std::move(onChange)](const T& value) {
        if (guard) onChange(value);
    });
}

template <class OnChange>
void observeStepWhileAlive(AppModel& model, QObject* owner, OnChange onChange) {
    model.observeSetupStep([guard = QPointer<QObject>(owner), onChange = std::move(onChange)](const int& step) {
        if (guard) onChange(step);
    });
}

}  // namespace norvale::app
