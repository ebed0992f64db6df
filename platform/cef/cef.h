// The browser facade: what client code includes.
#pragma once

#include "cef_app.h"
#include "cef_base.h"
#include "cef_browser.h"
#include "cef_message_router.h"
#include "cef_v8.h"
