#include "fbgfx.bi"
Print "Hello"
