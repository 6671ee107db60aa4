// The test flavour: the product's shared headers and the test framework's.
#pragma once

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velmora_pch_product.h"
