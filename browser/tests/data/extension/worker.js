// Opens the native port, says hello, reports one visit and answers each verdict with the result of
// applying it, carrying the verdict's decision id back.
const port = chrome.runtime.connectNative("com.norvale.lumisk");

port.onMessage.addListener((frame) => {
  if (frame.type !== "verdict") return;
  port.postMessage({
    type: "web_verdict_result",
    decision_id: frame.decision_id,
    host: frame.host,
    action: frame.action,
    outcome: "applied",
    surface: "none",
  });
});

port.postMessage({type: "hello", browser: "Chromium", extension_version: chrome.runtime.getManifest().version});
port.postMessage({type: "web_visit", host: "example.com", registrable_domain: "example.com", tab_id: 1});
