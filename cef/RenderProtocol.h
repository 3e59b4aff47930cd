#pragma once
// The render host's conversation with the browser process: NUL-framed JSON objects over a socket
// pair, the message kind in "t".
//
// render host -> browser:  ready {extensions: [{name, code}]}   once, after OnWebKitInitialized
//                          message {browser, name, args: [text]}   CefBrowser::SendProcessMessage
//                          frame {browser, frame, op: "execute"|"load"|"loadString", code|url|html}
// browser -> render host:  browserCreated {browser, popup}, browserDestroyed {browser}
//                          contextCreated / contextReleased {browser, frame: {id, url, main}}
//                          call {browser, frame: {id, url, main}, extension, function, args: [value]}
//                          message {browser, name, args: [text]}
// A call's values are {t: "undefined"|"null"|"bool"|"number"|"string"|"object"|"array"|"function", v}.

namespace cef {

// The render host's end of the socket pair, at this descriptor number in the render host.
inline constexpr int kRenderHostChannelFd = 3;
// The switch that tells CefExecuteProcess it runs as the render host.
inline constexpr const char* kRenderHostSwitch = "--type=renderer";

}  // namespace cef
