/* Quivane engine: the C-callable interface. Requests and replies are UTF-8 JSON text. */
#ifndef QUIVANE_BRIDGE_H
#define QUIVANE_BRIDGE_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
