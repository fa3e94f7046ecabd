// Marks the C functions of the embedding; everything is linked statically here.
#pragma once

#define FLUTTER_EXPORT
