#pragma once
// A header of the signing layer.
