import "./style.css";

const out = document.getElementById("out")!;
out.textContent = "ready";
