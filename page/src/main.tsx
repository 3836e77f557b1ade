import { render } from 'preact';
import { App } from './App';
import { createBrowserModel } from './window-model';
import './styles.css';

const root = document.getElementById('app');
if (root) render(<App model={createBrowserModel()} />, root);
