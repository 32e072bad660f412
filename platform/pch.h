// Precompiled header for the model library: the heavy Qt headers only.
#pragma once
#include <QtCore>
#include <QtGui/QImage>
#include <QtGui/QColor>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
