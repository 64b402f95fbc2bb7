import "./style.css";
import { startPanel } from "./flows";

startPanel();
