/*
 * Hands out the one notifications object, built on first call.
 */
#include "app/base/app_notifications.hpp"

namespace quivane::app {

AppNotifications& AppNotifications::instance() {
    static AppNotifications notifications;
    return notifications;
}

}  // namespace quivane::app
