/* LIBORX: the interface for the host application. Valid C and C++; all functions are cdecl with undecorated names.
 *
 * The order of calls:
 *   1. the settings, of which the cloud's server lists and its host name are required;
 *   2. appX_Init;
 *   3. APP_Run, on a thread that the host lends for the whole run;
 *   4. meanwhile DOWN_NTFY_RecvTunPacket for each packet from the adapter, and UP_REQ_GetBroadcast now and then;
 *   5. appX_Stop, appX_Exit, appX_Cleanup.
 * Once APP_Run has returned and its thread is joined, the library may be unloaded, or started again from 1 or 2.
 *
 * Texts end with a NUL and are copied. A null pointer is refused unless a function gives it a meaning. None of these
 * functions may be called from DllMain. The library logs to standard output.
 */
#ifndef ORX_H
#define ORX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Settings. Any one thread, before appX_Init. They are kept from one run to the next. ---- */

/* Four texts that describe the device in its reports, each cut to 63 characters; a null one keeps its old value.
 * The first also identifies the device to the configuration server, with up to 127 characters. */
void appX_SetDeviceInfo(const char* text1, const char* text2, const char* text3, const char* text4);

/* The account (cut to 95 characters), its password (63) and four numbers for the configuration server, of which the
 * low bytes count. Returns 1, or -1 when refused. */
int appX_SetAccountInfo(const char* account, const char* password, int a, int b, int c, int d);

/* The application's name, cut to 63 characters, for requests and port mappings. The default is "Brightfern". */
void appX_SetAppName(const char* name);

/* The application's version, for the reports. It is joined with the name, so call appX_SetAppName first. */
void appX_SetAppVersion(const char* version);

/* The bandwidth of this node's link, in units of 1024 bytes. A negative value is refused. */
void appX_SetBandwidth(int value);

/* The group named to the configuration server. A text of 1024 characters or more is refused. */
void appX_SetToGroup(const char* group);

/* The configuration, maintenance, upgrade and rendezvous servers. Each list is "address,port,port;..." with dotted
 * IPv4 addresses; a configuration server has a UDP port and a TCP port. Returns 1, or -1 when a list is missing or
 * malformed. */
int appX_SetCloudMaintainUpgradeNtsfServerInfo(const char* cloud, const char* maintain, const char* upgrade,
                                               const char* ntsf);

/* The resolvers that a home node asks, separated by commas. Returns 1, or -1 when refused. */
int appX_SetDnsServerInfo(const char* servers);

/* The cloud's host name and where to find it: "address[:port],...", the port being 443 unless given.
 * Returns 1, or 0 when refused. */
int appX_SetHostIp(const char* host, const char* addresses);

/* With a low byte of 1, the default, the configuration is fetched over HTTPS from the cloud host. With any other it is
 * fetched straight from the configuration server, unencrypted. */
void appX_SetHttpcCloudAgentEnable(int enable);

/* Receives one IPv4 packet of at most 1500 bytes for the adapter, valid only during the call. It runs on APP_Run's
 * thread, and all traffic waits until it returns. */
typedef void (*OrxTunWriteCallback)(const uint8_t* packet, uint32_t length);

/* Installs the callback; null ends the writing. Any thread, at any time. */
void appX_SetTunWriteCallback(OrxTunWriteCallback callback);

/* ---- Life cycle ---- */

/* Reads the installation's settings folder and starts the library. Any thread. Returns 1; 10000 when the system's
 * sockets cannot be started; 0 for any other failure, which the log explains, and when a run is already under way.
 * A failure leaves nothing running. */
int appX_Init(void);

/* Does the library's work on the calling thread until appX_Exit, then ends all its threads, frees its memory and
 * returns 1. Returns 0 at once when there is nothing to run: before appX_Init, after appX_Exit, or beside another
 * APP_Run. */
int APP_Run(void);

/* Signs off: refuses further packets, deletes the router's port mappings and tells the cloud. It does not wait, and
 * the library keeps running until appX_Exit. Any thread; nothing happens outside a run or a second time. */
void appX_Stop(void);

/* Ends the run, with or without appX_Stop before it, and makes APP_Run return. Gives the sign-off a moment to leave,
 * and returns when the library has stopped, after 5 seconds at the latest. Any thread; from the write callback it
 * does not wait. Nothing happens outside a run or a second time. */
void appX_Exit(void);

/* Deletes the host routes that the library added. Any thread, after appX_Exit. */
void appX_Cleanup(void);

/* ---- While running. Any thread, at any time: outside a run, and after appX_Stop, both return 0. ---- */

/* Hands over one IP packet from the adapter, which is copied. Only the low 16 bits of `length` count. Returns 1, or,
 * having dropped the packet, -10 for a null pointer, -11 for more than 1500 bytes, -12 when out of buffers and -13
 * when the library's queue is full. */
int DOWN_NTFY_RecvTunPacket(const void* packet, int length);

#define ORX_BROADCAST_SIZE 128

/* Moves the oldest status text, such as "NOTIFY`TUN-Start", into a buffer of ORX_BROADCAST_SIZE bytes and returns its
 * length; 0 when there is none. The newest 5000 texts are kept. */
int UP_REQ_GetBroadcast(char* buffer);

#ifdef __cplusplus
}
#endif

#endif /* ORX_H */
