// Precompiled header for the model library: the heavy Qt headers only.
#pragma once
#include <QtCore>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
