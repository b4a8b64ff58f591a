#pragma once

#include <QJsonObject>

// One op-code's handler: reads its argument (the request's "r" as an object; an "r" that is no
// object reads as {}), calls the engine or the record store and fills payload, successful or
// not. broadcast is set only by a successful change that every client should see. Handlers keep
// no state and never touch a socket; the detached ones run on any thread.
using RequestHandler = void (*)(const QJsonObject &params, QJsonObject &payload, bool &broadcast);
